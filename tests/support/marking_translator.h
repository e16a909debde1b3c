#pragma once
// A translator that marks every text it is asked for with its context,
// "[Context] source", so a test sees which texts went through the
// translation, under which context, and when.

#include <QString>
#include <QTranslator>

class TMarkingTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* = nullptr,
                      int = -1) const override
    {
        return QStringLiteral("[%1] %2").arg(QString::fromUtf8(context), QString::fromUtf8(sourceText));
    }
    bool isEmpty() const override { return false; }
};
