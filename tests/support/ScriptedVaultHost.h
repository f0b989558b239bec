#pragma once

#include "Vault.h"
#include "VaultHost.h"

#include <QByteArrayList>
#include <QList>
#include <QTest>

// Plays the holder's part for a vault in tests: answers the questions from a script, records which were asked, and
// when asked for a master password to try, sets the next one of its script.
class TScriptedVaultHost : public TVaultHost {
public:
    enum TQuestion { TryAnother, UseUnverified, TryAnotherToUnseal };

    TVault* Vault = nullptr;
    QList<bool> Answers;
    QByteArrayList NewPasswords;
    QList<TQuestion> Asked;
    int PasswordsAskedFor = 0;
    bool CheckSwitchedOff = false;
    QList<SealedImage::TFailure> Refused;

    bool DigestCheckSwitchedOff() const override { return CheckSwitchedOff; }
    bool TryAnotherMasterPassword() override { return Answer(TryAnother); }
    bool UseUnverifiedData() override { return Answer(UseUnverified); }

    bool TryAnotherMasterPasswordToUnseal() override { return Answer(TryAnotherToUnseal); }
    void SealedImageRefused(SealedImage::TFailure why, const SealedImage::THeader&) override { Refused.append(why); }

    void AskMasterPasswordToTry() override
    {
        ++PasswordsAskedFor;
        if (Vault && !NewPasswords.isEmpty())
            Vault->SetMasterPassword(NewPasswords.takeFirst());
    }

private:
    bool Answer(TQuestion question)
    {
        Asked.append(question);
        if (Answers.isEmpty()) {
            QTest::qFail("a question was asked that the script does not answer", __FILE__, __LINE__);
            return false;
        }
        return Answers.takeFirst();
    }
};
