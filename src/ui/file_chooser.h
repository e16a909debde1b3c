#pragma once

#include <QString>

class QWidget;

// Qt's own file dialog (so it speaks the window's language wherever the
// program runs), large enough that its columns show whole names, sizes,
// types and dates. Empty when the operator cancels.
QString ChooseFileToOpen(QWidget* parent, const QString& folder, const QString& filters);

// The same dialog for a file to write: an existing file is replaced only
// when the operator says so; a name typed without an extension gets
// defaultSuffix. Empty when the operator cancels.
QString ChooseFileToSave(QWidget* parent, const QString& folder, const QString& filters, const QString& defaultSuffix);
