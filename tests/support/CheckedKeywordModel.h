#pragma once

#include "KeywordTableModel.h"

#include <QAbstractItemModelTester>

// A keyword table watched by QAbstractItemModelTester for its whole life, so
// every change a test makes is also checked against the rules of Qt's item
// models (the test fails on the first broken one).
class CheckedKeywordModel : public KeywordTableModel
{
public:
    CheckedKeywordModel() = default;

private:
    QAbstractItemModelTester m_tester {
        this, QAbstractItemModelTester::FailureReportingMode::QtTest};
};
