#pragma once

#include "Dialogs.h"

#include <QList>
#include <QTest>

#include <functional>

// Stands in for the dialog service in tests: records every dialog with its caption, prompt, type and buttons, and
// plays back answers from a script. An answer can carry something the user does while that dialog is open (a tray
// click, minimising), which runs before the dialog returns, as the dialog's own event loop would run it. Installed
// for as long as it lives.
class TScriptedDialogs : public TDialogService {
public:
    struct TShown {
        QString Caption; // input boxes
        QString Text;    // the message, or the prompt
        TMsgDlgType Type = mtCustom;
        TMsgDlgButtons Buttons;
        TEcho Echo = TEcho::Normal;
        QByteArray Preset;
    };
    struct TAnswer {
        TModalResult Result = mrOk; // mrOk or mrCancel for input boxes
        QByteArray Value;
        std::function<void()> During;
    };

    TScriptedDialogs() { FPrevious = SetDialogService(this); }
    ~TScriptedDialogs() override { SetDialogService(FPrevious); }

    QList<TShown> Shown;
    QList<TAnswer> Answers;

    void Answer(TModalResult result) { Answers.append(TAnswer{result, {}, {}}); }
    void Type(const QByteArray& value) { Answers.append(TAnswer{mrOk, value, {}}); }
    void Cancel() { Answers.append(TAnswer{mrCancel, {}, {}}); }
    // While the dialog that the last scripted answer answers is open, the user does this.
    void Meanwhile(std::function<void()> action) { Answers.last().During = std::move(action); }

    TModalResult MessageDlg(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, int) override
    {
        Shown.append({QString(), message, type, buttons, TEcho::Normal, {}});
        return Next().Result;
    }

    bool InputQuery(const QString& caption, const QString& prompt, QByteArray& value, TEcho echo) override
    {
        Shown.append({caption, prompt, mtCustom, {}, echo, value});
        const TAnswer answer = Next();
        if (answer.Result != mrOk)
            return false;
        value = answer.Value;
        return true;
    }

    // A file dialog shows its filter as the text and its default extension as the preset; answer with Choose.
    void Choose(const QString& fileName) { Answers.append(TAnswer{mrOk, fileName.toUtf8(), {}}); }

    bool FileDialog(TFileDialogKind kind, const QString& filter, const QString& defaultExt, QString& fileName) override
    {
        Shown.append({kind == TFileDialogKind::Open ? "Open" : "Save",
                      filter,
                      mtCustom,
                      {},
                      TEcho::Normal,
                      defaultExt.toUtf8()});
        const TAnswer answer = Next();
        if (answer.Result != mrOk)
            return false;
        fileName = QString::fromUtf8(answer.Value);
        return true;
    }

    QStringList Texts() const
    {
        QStringList texts;
        for (const TShown& shown : Shown)
            texts.append(shown.Text);
        return texts;
    }

private:
    TAnswer Next()
    {
        if (Answers.isEmpty()) {
            QTest::qFail("a dialog was shown that the script does not answer", __FILE__, __LINE__);
            return {mrCancel, {}, {}};
        }
        TAnswer answer = Answers.takeFirst();
        if (answer.During)
            answer.During();
        return answer;
    }

    TDialogService* FPrevious;
};
