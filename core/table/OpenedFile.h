#pragma once

#include <QString>

class KeywordTableModel;

// Appends the rows of a file handed to the program (named on the command
// line or dropped on the window) to `items`: a results CSV appends its rows
// with their figures, anything else that is text is read as a keyword list,
// as Add Keywords loads one. Returns why the file was refused (null: it was
// read), and in `added` how many rows came.
QString AppendOpenedFile(KeywordTableModel &items, const QString &path, int &added);
