#include "ui/file_chooser.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>

namespace {
QString Choose(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(820, 480);
    // The name takes what the other columns leave; size, type and date are
    // as wide as their widest entry, so none is cut to "16 Dec...".
    if (auto* files = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = files->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}
}

QString ChooseFileToOpen(QWidget* parent, const QString& folder, const QString& filters)
{
    QFileDialog dialog(parent, QString(), folder, filters);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return Choose(dialog);
}

QString ChooseFileToSave(QWidget* parent, const QString& folder, const QString& filters, const QString& defaultSuffix)
{
    QFileDialog dialog(parent, QString(), folder, filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    return Choose(dialog);
}
