#pragma once

#include "Vault.h"
#include "VaultHost.h"

#include <QByteArrayList>
#include <QList>
#include <QStringList>
#include <QTest>

// Plays the window's part for a vault in tests: answers the questions from a script, records what was asked, and on
// a change of master password sets the next password of its script.
class TScriptedVaultHost : public TVaultHost {
public:
    struct TQuestion {
        QString Message;
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
    };

    TVault* Vault = nullptr;
    QList<TModalResult> Answers;
    QByteArrayList NewPasswords;
    QList<TQuestion> Asked;
    int PasswordChanges = 0;
    QString LampText;

    TModalResult MessageDlg(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, int) override
    {
        Asked.append({message, type, buttons});
        if (Answers.isEmpty()) {
            QTest::qFail("a question was asked that the script does not answer", __FILE__, __LINE__);
            return mrNo;
        }
        return Answers.takeFirst();
    }

    void ChangeMasterPassword() override
    {
        ++PasswordChanges;
        if (Vault && !NewPasswords.isEmpty())
            Vault->SetMasterPassword(NewPasswords.takeFirst());
    }

    QString CardStatusText() const override { return LampText; }

    QStringList AskedMessages() const
    {
        QStringList messages;
        for (const TQuestion& question : Asked)
            messages.append(question.Message);
        return messages;
    }
};
