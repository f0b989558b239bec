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
        int FilterIndex = 0;                  // file dialogs: the type shown first
        TMsgDlgButtons DefaultButton;         // message boxes: the one named, if any
        TFieldText Field = TFieldText::Entry; // input boxes: what the field takes
    };
    struct TAnswer {
        TModalResult Result = mrOk; // mrOk or mrCancel for input boxes
        QByteArray Value;
        std::function<void()> During;
        int FilterIndex = 0; // file dialogs: the type chosen; 0 leaves the one shown
    };

    TScriptedDialogs() { FPrevious = SetDialogService(this); }
    ~TScriptedDialogs() override { SetDialogService(FPrevious); }

    QList<TShown> Shown;
    QList<TAnswer> Answers;

    void Answer(TModalResult result) { Answers.append(TAnswer{result, {}, {}, 0}); }
    void Type(const QByteArray& value) { Answers.append(TAnswer{mrOk, value, {}, 0}); }
    void Cancel() { Answers.append(TAnswer{mrCancel, {}, {}, 0}); }
    // A new master password, typed and then typed again to confirm it.
    void TypeNewMasterPassword(const QByteArray& password)
    {
        Type(password);
        Type(password);
    }
    // What the tests give when the first entry of a list without a master password asks for one.
    static constexpr const char* FirstMasterPassword = "first master";
    // While the dialog that the last scripted answer answers is open, the user does this.
    void Meanwhile(std::function<void()> action) { Answers.last().During = std::move(action); }

    TModalResult MessageDlg(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, int,
                            TMsgDlgButtons defaultButton) override
    {
        Shown.append({QString(), message, type, buttons, TEcho::Normal, {}, 0, defaultButton, TFieldText::Entry});
        return Next().Result;
    }

    bool InputQuery(const QString& caption, const QString& prompt, QByteArray& value, TEcho echo,
                    TFieldText field) override
    {
        Shown.append({caption, prompt, mtCustom, {}, echo, value, 0, {}, field});
        const TAnswer answer = Next();
        if (answer.Result != mrOk)
            return false;
        value = answer.Value;
        return true;
    }

    // A file dialog shows its filter as the text, its default extension as the preset and the type it shows first as
    // the filter index; answer with Choose, which may choose another type.
    void Choose(const QString& fileName, int filterIndex = 0)
    {
        Answers.append(TAnswer{mrOk, fileName.toUtf8(), {}, filterIndex});
    }

    bool FileDialog(TFileDialogKind kind, const QString& filter, const QString& defaultExt, QString& fileName,
                    int& filterIndex) override
    {
        Shown.append({kind == TFileDialogKind::Open ? "Open" : "Save",
                      filter,
                      mtCustom,
                      {},
                      TEcho::Normal,
                      defaultExt.toUtf8(),
                      filterIndex,
                      {},
                      TFieldText::Entry});
        const TAnswer answer = Next();
        if (answer.Result != mrOk)
            return false;
        fileName = QString::fromUtf8(answer.Value);
        if (answer.FilterIndex != 0)
            filterIndex = answer.FilterIndex;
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
            return {mrCancel, {}, {}, 0};
        }
        TAnswer answer = Answers.takeFirst();
        if (answer.During)
            answer.During();
        return answer;
    }

    TDialogService* FPrevious;
};
