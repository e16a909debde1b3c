#include "ui/profile_dialog.h"

#include "core/identification/identification.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// The field's name in the file, kept on its row for whoever reads the table.
constexpr int FieldRole = Qt::UserRole;

QLabel* WrappedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}
}

QString TProfileDialog::FieldText(const QString& field)
{
    const QStringList parts = field.split(u'.');
    if (parts.size() == 3 && parts.at(0) == u"channels") {
        const QString& key = parts.at(2);
        QString what;
        if (key == u"rings")
            what = tr("сигналов до автоподнятия");
        else if (key == u"message")
            what = tr("выводить звуковое сообщение");
        else if (key == u"ring-before")
            what = tr("сигнал \"ВЫЗОВ\" до автоподнятия");
        else if (key == u"ring-during")
            what = tr("сигнал \"ВЫЗОВ\" во время сообщения");
        else if (key == u"ring-after")
            what = tr("сигнал \"ВЫЗОВ\" после сообщения");
        else if (key == u"after")
            what = tr("после вывода сообщения");
        else if (key == u"seconds")
            what = tr("секунд до отбоя");
        else
            what = key;
        return tr("Канал %1: %2").arg(parts.at(1), what);
    }
    if (parts.size() == 2 && parts.at(0) == u"params")
        return tr("Параметр %1").arg(parts.at(1));
    if (field == u"greeting")
        return tr("Звуковое сообщение");
    return field;
}

QString TProfileDialog::ValueText(const QString& field, const QString& value)
{
    if (value == u"not read")
        return tr("не считано");
    if (value == u"-")
        return QStringLiteral("—");
    if (value == u"on")
        return tr("да");
    if (value == u"off")
        return tr("нет");
    if (field.endsWith(u".after")) {
        if (value == u"busy")
            return tr("ждать сигнала \"ЗАНЯТО\"");
        if (value == u"hangup")
            return tr("класть трубку");
        if (value == u"wait")
            return tr("ждать и класть трубку");
    }
    if (field == u"greeting" && value.endsWith(u" bytes"))
        return tr("%1 байт").arg(value.chopped(6));
    return value;
}

TProfileDialog::TProfileDialog(const TProfileDialogContent& content, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ProfileDialog"));
    setWindowTitle(tr("Загрузка профиля устройства"));
    auto* column = new QVBoxLayout(this);

    const TDeviceProfile& profile = content.Profile;
    // Read alike in either language, whatever the system's locale.
    const QString taken = profile.Taken.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    column->addWidget(WrappedLabel(tr("Профиль %1 снят с устройства с серийным номером %2 (%3).")
                                       .arg(content.FileName, SerialNumberText(profile.SerialNumber), taken),
                                   this));
    if (profile.SerialNumber != content.DeviceSerial) {
        auto* other = WrappedLabel(tr("Внимание: профиль снят с другого устройства. Серийный номер подключенного "
                                      "устройства %1, в профиле %2.")
                                       .arg(SerialNumberText(content.DeviceSerial),
                                            SerialNumberText(profile.SerialNumber)),
                                   this);
        other->setObjectName(QStringLiteral("OtherSerial"));
        QFont bold = other->font();
        bold.setBold(true);
        other->setFont(bold);
        column->addWidget(other);
    }

    fieldsDiffer_ = !content.Differences.isEmpty();
    auto* summary = WrappedLabel(
        fieldsDiffer_ ? tr("Отличаются %1 из %2 полей: будут записаны только они. Остальные поля совпадают.")
                            .arg(content.Differences.size())
                            .arg(content.FieldsCompared)
                      : tr("Настройки каналов и параметры устройства совпадают с профилем: записывать нечего."),
        this);
    summary->setObjectName(QStringLiteral("Summary"));
    column->addWidget(summary);

    Table = new QTableWidget(int(content.Differences.size()), 3, this);
    Table->setObjectName(QStringLiteral("DiffTable"));
    Table->setHorizontalHeaderLabels({tr("Поле"), tr("На устройстве"), tr("В профиле")});
    Table->verticalHeader()->setVisible(false);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionMode(QAbstractItemView::NoSelection);
    Table->setFocusPolicy(Qt::NoFocus);
    QFont changed = Table->font();
    changed.setBold(true);
    for (int row = 0; row < content.Differences.size(); ++row) {
        const TProfileDifference& difference = content.Differences.at(row);
        const QString cells[] = {FieldText(difference.Field), ValueText(difference.Field, difference.Device),
                                 ValueText(difference.Field, difference.Profile)};
        for (int column = 0; column < 3; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setData(FieldRole, difference.Field);
            // Every row shown is a change, marked as one.
            item->setFont(changed);
            item->setToolTip(difference.Field);
            Table->setItem(row, column, item);
        }
    }
    Table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    Table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    Table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    Table->resizeRowsToContents();
    // As tall as its rows, up to a dozen; more scroll.
    const int shownRows = qMin(Table->rowCount(), 12);
    int rowsHeight = 0;
    for (int row = 0; row < shownRows; ++row)
        rowsHeight += Table->rowHeight(row);
    const int tableHeight = Table->horizontalHeader()->sizeHint().height() + rowsHeight + 2 * Table->frameWidth();
    if (shownRows == Table->rowCount())
        Table->setFixedHeight(tableHeight);
    else
        Table->setMinimumHeight(tableHeight);
    Table->setVisible(fieldsDiffer_);
    column->addWidget(Table);

    if (profile.Greeting) {
        GreetingBox = new QCheckBox(tr("Записать также звуковое сообщение профиля (%1)").arg(profile.Greeting->File),
                                    this);
        GreetingBox->setObjectName(QStringLiteral("GreetingBox"));
        column->addWidget(GreetingBox);
        QString note;
        if (!content.GreetingProblem.isEmpty()) {
            GreetingBox->setEnabled(false);
            note = tr("Сообщение профиля не может быть записано: %1").arg(content.GreetingProblem);
        } else if (!content.GreetingLength) {
            note = tr("Длина сообщения в устройстве та же, что у сообщения профиля. Устройство сообщает только "
                      "длину, поэтому нельзя узнать, та же ли это запись.");
        } else {
            note = tr("Длина сообщения в устройстве: %1, у сообщения профиля: %2.")
                       .arg(ValueText(content.GreetingLength->Field, content.GreetingLength->Device),
                            ValueText(content.GreetingLength->Field, content.GreetingLength->Profile));
        }
        auto* greetingNote = WrappedLabel(note, this);
        greetingNote->setObjectName(QStringLiteral("GreetingNote"));
        column->addWidget(greetingNote);
        connect(GreetingBox, &QCheckBox::toggled, this, [this] { UpdateWriteButton(); });
    }

    auto* buttons = new QDialogButtonBox(this);
    WriteButton = buttons->addButton(tr("Записать в устройство"), QDialogButtonBox::AcceptRole);
    WriteButton->setObjectName(QStringLiteral("WriteButton"));
    buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addStretch(1);
    column->addWidget(buttons);
    UpdateWriteButton();
    // The wrapped texts as tall as they are at the dialog's width.
    constexpr int Width = 640;
    resize(Width, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(Width) : sizeHint().height());
}

bool TProfileDialog::WriteGreeting() const
{
    return GreetingBox && GreetingBox->isEnabled() && GreetingBox->isChecked();
}

bool TProfileDialog::HasWork() const
{
    return fieldsDiffer_ || WriteGreeting();
}

void TProfileDialog::UpdateWriteButton()
{
    // Nothing to write: the write is not offered.
    WriteButton->setEnabled(HasWork());
}
