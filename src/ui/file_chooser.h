#pragma once

#include <QString>

class QWidget;

// Qt's own file dialog (so it speaks the window's language wherever the
// program runs), large enough that its columns show whole names, sizes,
// types and dates. Empty when the operator cancels.
QString ChooseFileToOpen(QWidget* parent, const QString& folder, const QString& filters);
