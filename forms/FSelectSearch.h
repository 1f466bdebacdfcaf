#pragma once

#include <QDialog>

#include <memory>
#include <optional>

class QCheckBox;

namespace Ui {
class TfrmSelSearch;
}

// Select Search Type: asks before a Gather Data run whether phrases are
// searched as exact phrases (precise) or as loose words (broad). Its buttons
// close it with 1 (Ok) or 2 (Cancel); closing the window gives 0.
class TfrmSelSearch : public QDialog
{
    Q_OBJECT

public:
    enum Result { ResultOk = 1, ResultCancel = 2 };

    explicit TfrmSelSearch(QWidget *parent = nullptr);
    ~TfrmSelSearch() override;

    // Shows the dialog modally over `parent` and gives the search mode it
    // closed with Ok on (0 precise when the first box is checked, else 1
    // broad), or nothing when it closed any other way (or went with
    // `parent`).
    static std::optional<qint32> askSearchMode(QWidget *parent);

    // The two check boxes are independent; a run reads only the first.
    QCheckBox *bsSkinCheckRadioBox1() const;
    QCheckBox *bsSkinCheckRadioBox2() const;

private:
    std::unique_ptr<Ui::TfrmSelSearch> ui;
};
