#include "Application.h"
#include "Cp1252.h"
#include "Dialogs.h"
#include "InputForm.h"
#include "Messages.h"
#include "ModalHelper.h"
#include "OnExit.h"
#include "Timer.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace {

QStringList ButtonTexts(QMessageBox* box)
{
    QStringList texts;
    for (QAbstractButton* button : box->buttons())
        texts.append(button->text());
    texts.sort();
    return texts;
}

QPushButton* ButtonWithText(QWidget* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void messageBoxes_data();
    void messageBoxes();
    void returnPressesTheDefaultButton_data();
    void returnPressesTheDefaultButton();
    void escapeIsCancelWhereThereIsCancel_data();
    void escapeIsCancelWhereThereIsCancel();
    void inputQueryKeepsTheValueOnCancel();
    void passwordsAreMaskedAndCanBeShown();
    void textThatCannotBeStoredWaits_data();
    void textThatCannotBeStoredWaits();
    void passwordThatEndsInABlankIsNotTaken_data();
    void passwordThatEndsInABlankIsNotTaken();
    void passwordBoxFitsWhatItShows_data();
    void passwordBoxFitsWhatItShows();
    void longFieldsAreKeptWhole();
    void inputBoxGivesThePresetOnCancel();
    void dialogBelongsToTheMainWindowWhenNoneIsActive();
    void modalLoopsKeepHandlingMessagesAndTimers();
};

void TestDialogs::messageBoxes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("result");

    QTest::newRow("warning, Yes/No, Yes")
        << int(mtWarning) << int(mbYes | mbNo) << "Warnung" << QStringList{"&Ja", "&Nein"} << "&Ja" << int(mrYes);
    QTest::newRow("confirmation, No") << int(mtConfirmation) << int(mbYes | mbNo | mbCancel) << "Bestätigen"
                                      << QStringList{"&Ja", "&Nein", "Abbrechen"} << "&Nein" << int(mrNo);
    QTest::newRow("error, OK") << int(mtError) << int(mbOK) << "Fehler" << QStringList{"OK"} << "OK" << int(mrOk);
    QTest::newRow("information, OK") << int(mtInformation) << int(mbOK) << "Information" << QStringList{"OK"} << "OK"
                                     << int(mrOk);
}

void TestDialogs::messageBoxes()
{
    QFETCH(int, type);
    QFETCH(int, buttons);
    QFETCH(QString, caption);
    QFETCH(QStringList, texts);
    QFETCH(QString, press);
    QFETCH(int, result);

    QString shownCaption, shownText;
    QStringList shownButtons;
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        shownCaption = box->windowTitle();
        shownText = box->text();
        shownButtons = ButtonTexts(box);
        ButtonWithText(box, press)->click();
    });
    const TModalResult answer =
        MessageDlg("Erste Zeile\rzweite Zeile", TMsgDlgType(type), TMsgDlgButtons::fromInt(buttons), 0);
    QCOMPARE(int(answer), result);
    QCOMPARE(shownCaption, caption);
    QCOMPARE(shownText, QStringLiteral("Erste Zeile\nzweite Zeile"));
    QCOMPARE(shownButtons, texts);
}

// A question whose Yes does harm names No as its default: Return, pressed out of habit, must not say Yes.
void TestDialogs::returnPressesTheDefaultButton_data()
{
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<int>("result");
    QTest::newRow("none named: the first") << 0 << int(mrYes);
    QTest::newRow("No named") << int(mbNo) << int(mrNo);
}

void TestDialogs::returnPressesTheDefaultButton()
{
    QFETCH(int, defaultButton);
    QFETCH(int, result);
    WhenModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); });
    QCOMPARE(int(MessageDlg("?", mtWarning, {mbYes, mbNo}, 0, TMsgDlgButtons::fromInt(defaultButton))), result);
}

void TestDialogs::escapeIsCancelWhereThereIsCancel_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("result");
    QTest::newRow("Yes/No/Cancel") << int(mbYes | mbNo | mbCancel) << int(mrCancel);
    QTest::newRow("Yes/No") << int(mbYes | mbNo) << int(mrNo);
}

void TestDialogs::escapeIsCancelWhereThereIsCancel()
{
    QFETCH(int, buttons);
    QFETCH(int, result);
    WhenModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    QCOMPARE(int(MessageDlg("?", mtConfirmation, TMsgDlgButtons::fromInt(buttons), 0)), result);
}

void TestDialogs::inputQueryKeepsTheValueOnCancel()
{
    QString title, label;
    WhenModal([&](QWidget* modal) {
        title = modal->windowTitle();
        label = modal->findChild<QLabel*>()->text();
        QTest::keyClicks(modal->findChild<QLineEdit*>(), "typed");
        ButtonWithText(modal, "Abbrechen")->click();
    });
    QByteArray value("old");
    QVERIFY(!InputQuery("Account", "Bitte geben sie den Kontonamen an!", value));
    QCOMPARE(value, QByteArray("old"));
    QCOMPARE(title, QStringLiteral("Account"));
    QCOMPARE(label, QStringLiteral("Bitte geben sie den Kontonamen an!"));

    WhenModal([](QWidget* modal) {
        QLineEdit* edit = modal->findChild<QLineEdit*>();
        QCOMPARE(edit->text(), QStringLiteral("old"));
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
        edit->selectAll();
        TypeText(edit, "Käse €");
        ButtonWithText(modal, "OK")->click();
    });
    QVERIFY(InputQuery("Account", "?", value));
    QCOMPARE(value, QByteArray("K\xe4se \x80"));
}

// A masked field shows bullets; "Passwort anzeigen" shows the text in a label that nothing can select, and hides it
// again.
void TestDialogs::passwordsAreMaskedAndCanBeShown()
{
    QLineEdit::EchoMode mode = QLineEdit::Normal;
    QString shown, hidden;
    bool selectable = true;
    WhenModal([&](QWidget* modal) {
        auto* form = qobject_cast<TInputForm*>(modal);
        QVERIFY(form);
        QLineEdit* edit = form->Field();
        mode = edit->echoMode();
        QCOMPARE(edit->text(), QStringLiteral("alt"));
        QVERIFY(form->ShownText()->isHidden());
        form->ShowText()->click();
        QTest::keyClicks(edit, "geheim");
        shown = form->ShownText()->text();
        selectable = form->ShownText()->textInteractionFlags() != Qt::NoTextInteraction;
        form->ShowText()->click();
        hidden = form->ShownText()->text();
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QByteArray value("alt");
    QVERIFY(InputQuery("Masterpassword", "?", value, TEcho::Masked));
    QCOMPARE(mode, QLineEdit::Password);
    QCOMPARE(value, QByteArray("geheim"));
    QCOMPARE(shown, QStringLiteral("geheim")); // typing over the preset, which was selected
    QVERIFY(!selectable);
    QCOMPARE(hidden, QString());
}

void TestDialogs::textThatCannotBeStoredWaits_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<bool>("masked");
    QTest::addColumn<TFieldText>("field");
    // What the box says while OK waits, the field holding "ab" and then what was pasted; nothing when it is taken.
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QString>("unsaid");
    const QString ae = QStringLiteral("K\u00e4se \u20ac");
    QTest::newRow("letters the code page lacks, in a masked password")
        << QStringLiteral("za\u017c\u00f3\u0142\u0107") << true << TFieldText::Password
        << QStringList{"Stelle 5", "Codepage 1252"} << QStringLiteral("\u017c");
    QTest::newRow("a key after a letter, in a master password")
        << QStringLiteral("a\U0001F511\u017c") << true << TFieldText::AnyCodePage << QStringList{"Stelle 4"}
        << QStringLiteral("U+");
    QTest::newRow("a Cyrillic letter, in an Account")
        << QStringLiteral("a\u0416b") << false << TFieldText::Entry
        << QStringList{"\u201E\u0416\u201C (U+0416) an Stelle 4", "Codepage 1252"} << QString();
    QTest::newRow("a direction control, in an Account")
        << QStringLiteral("a\u202Eb") << false << TFieldText::Entry << QStringList{"Das Zeichen (U+202E) an Stelle 4"}
        << QStringLiteral("\u202E");
    QTest::newRow("a key, in a Username") << QStringLiteral("ab\U0001F511") << false << TFieldText::Entry
                                          << QStringList{"(U+1F511) an Stelle 5"} << QString();
    QTest::newRow("0x01, in a masked password") << QStringLiteral("x\x01y") << true << TFieldText::Password
                                                << QStringList{"Stelle 4", "trennt die Felder"} << QStringLiteral("0x");
    QTest::newRow("0x03 before a letter the code page lacks, in an Account")
        << QStringLiteral("x\x03\u0416") << false << TFieldText::Entry << QStringList{"0x03 an Stelle 4"} << QString();
    QTest::newRow("0x04, in an Account") << QStringLiteral("x\x04y") << false << TFieldText::Entry << QStringList()
                                         << QString();
    QTest::newRow("0x01, in a master password")
        << QStringLiteral("x\x01y") << true << TFieldText::AnyCodePage << QStringList() << QString();
    QTest::newRow("umlaut and euro sign, in a Password")
        << ae << true << TFieldText::Password << QStringList() << QString();
}

// A character that cannot be stored is never dropped as it is typed or pasted: in a masked field the user would not
// see it go, and would keep a password other than the one typed, or an empty one where a paste was refused whole. It
// stays in the field, the box says why, and OK waits. A masked field's note tells where the character is, not what it
// is. The bytes 0x01, 0x02 and 0x03 start an entry, its Username and its Password in the vault text: an entry's field
// that held one would come back from the next lock or load cut in two. A master password is no part of that text and
// takes them: one set before must still open.
void TestDialogs::textThatCannotBeStoredWaits()
{
    QFETCH(QString, pasted);
    QFETCH(bool, masked);
    QFETCH(TFieldText, field);
    QFETCH(QStringList, said);
    QFETCH(QString, unsaid);
    const bool taken = said.isEmpty();
    bool okEnabled = false, closedByReturn = false, takenOnceRemoved = false;
    QString fieldText, note;
    WhenModal([&](QWidget* modal) {
        // Nothing here may return early: the box would stay open.
        auto* form = static_cast<TInputForm*>(modal);
        TypeText(form->Field(), "ab");
        form->Field()->insert(pasted); // what a paste does
        okEnabled = ButtonWithText(modal, "OK")->isEnabled();
        note = form->WhyNotTaken()->isVisible() ? form->WhyNotTaken()->text() : QString();
        fieldText = form->Field()->text();
        QTest::keyClick(form->Field(), Qt::Key_Return);
        closedByReturn = !modal->isVisible();
        if (closedByReturn)
            return;
        form->Field()->setText(QStringLiteral("abc"));
        takenOnceRemoved = ButtonWithText(modal, "OK")->isEnabled() && !form->WhyNotTaken()->isVisible();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    QByteArray value("preset");
    QCOMPARE(InputQuery("Password", "?", value, masked ? TEcho::Masked : TEcho::Normal, field), taken);
    QCOMPARE(fieldText, QStringLiteral("ab") + pasted);
    QCOMPARE(okEnabled, taken);
    QCOMPARE(closedByReturn, taken);
    for (const QString& part : said)
        QVERIFY2(note.contains(part), qPrintable(note));
    if (!unsaid.isEmpty())
        QVERIFY2(!note.contains(unsaid), qPrintable(note));
    if (taken) {
        QVERIFY(note.isEmpty());
        QCOMPARE(value, *Cp1252::Encode(QStringLiteral("ab") + pasted));
    } else {
        QVERIFY(takenOnceRemoved);
        QCOMPARE(value, QByteArray("preset"));
    }
}

void TestDialogs::passwordThatEndsInABlankIsNotTaken_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<TFieldText>("field");
    QTest::addColumn<bool>("taken");
    QTest::newRow("blank at the end of a password") << QStringLiteral("geheim ") << TFieldText::Password << false;
    QTest::newRow("the clipboard's blank as a password") << QStringLiteral(" ") << TFieldText::Password << false;
    QTest::newRow("tab at the end of a password") << QStringLiteral("geheim\t") << TFieldText::Password << false;
    QTest::newRow("line feed at the end of a password") << QStringLiteral("geheim\n") << TFieldText::Password << false;
    QTest::newRow("blank inside a password") << QStringLiteral("geh eim") << TFieldText::Password << true;
    QTest::newRow("empty password") << QString() << TFieldText::Password << true;
    QTest::newRow("blank at the end of a Username") << QStringLiteral("bob ") << TFieldText::Entry << true;
    QTest::newRow("blank at the end of a master password") << QStringLiteral("m ") << TFieldText::AnyCodePage << true;
}

// The stored text drops blanks and control characters at its very end, the end of its last entry's Password: a
// Password that ends in one is not taken, and the box says why while OK waits. The field keeps what was typed.
void TestDialogs::passwordThatEndsInABlankIsNotTaken()
{
    QFETCH(QString, pasted);
    QFETCH(TFieldText, field);
    QFETCH(bool, taken);
    bool okEnabled = false, saysWhy = false, closedByReturn = false, takenAfterMore = false;
    bool sizeKept = false, labelShownWhole = false;
    WhenModal([&](QWidget* modal) {
        // Nothing here may return early: the box would stay open.
        auto* form = static_cast<TInputForm*>(modal);
        form->resize(700, 300);        // widened by the user
        form->Field()->insert(pasted); // what a paste does
        okEnabled = ButtonWithText(modal, "OK")->isEnabled();
        saysWhy = form->WhyNotTaken()->isVisible();
        sizeKept = form->width() >= 700 && form->height() >= 300;
        labelShownWhole = !saysWhy || form->WhyNotTaken()->height() >= form->WhyNotTaken()->sizeHint().height();
        QTest::keyClick(form->Field(), Qt::Key_Return);
        closedByReturn = !modal->isVisible();
        if (closedByReturn)
            return;
        QCOMPARE(form->Field()->text(), pasted);
        QTest::keyClicks(form->Field(), "x");
        takenAfterMore = ButtonWithText(modal, "OK")->isEnabled() && !form->WhyNotTaken()->isVisible();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    QByteArray value("preset");
    QCOMPARE(InputQuery("Password", "?", value, TEcho::Masked, field), taken);
    QCOMPARE(okEnabled, taken);
    QCOMPARE(saysWhy, !taken);
    QVERIFY(sizeKept);
    QVERIFY(labelShownWhole);
    QCOMPARE(closedByReturn, taken);
    QCOMPARE(takenAfterMore, !taken);
    if (!taken)
        QCOMPARE(value, QByteArray("preset"));
}

// A box without a parent fits what it shows, the label included when the Password given already ends in a blank.
void TestDialogs::passwordBoxFitsWhatItShows_data()
{
    QTest::addColumn<QByteArray>("preset");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("ending in a blank") << QByteArray("geheim ");
}

void TestDialogs::passwordBoxFitsWhatItShows()
{
    QFETCH(QByteArray, preset);
    QSize size, hint;
    bool saysWhy = false;
    WhenModal([&](QWidget* modal) {
        auto* form = static_cast<TInputForm*>(modal);
        size = modal->size();
        hint = modal->sizeHint();
        saysWhy = form->WhyNotTaken()->isVisible();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    QByteArray value = preset;
    QVERIFY(!InputQuery("Password", "?", value, TEcho::Masked, TFieldText::Password));
    QCOMPARE(size, hint);
    QCOMPARE(saysWhy, !preset.isEmpty());
}

// The line edit's own limit of 32767 characters would cut a field loaded from a key file.
void TestDialogs::longFieldsAreKeptWhole()
{
    const QByteArray preset(40003, 'p');
    WhenModal([](QWidget* modal) { QTest::keyClick(modal->findChild<QLineEdit*>(), Qt::Key_Return); });
    QCOMPARE(InputBox("Password", "?", preset, TEcho::Masked, TFieldText::Password), preset);
}

void TestDialogs::inputBoxGivesThePresetOnCancel()
{
    WhenModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    QCOMPARE(InputBox("Konto", "?", "preset"), QByteArray("preset"));
    WhenModal([](QWidget* modal) {
        QLineEdit* edit = modal->findChild<QLineEdit*>();
        edit->setText("new");
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QCOMPARE(InputBox("Konto", "?", "preset"), QByteArray("new"));
}

// Between two dialogs no window is active: a dialog then belongs to the main window, or it would open behind one that
// stays on top.
void TestDialogs::dialogBelongsToTheMainWindowWhenNoneIsActive()
{
    QWidget main;
    main.setWindowFlag(Qt::WindowStaysOnTopHint);
    Application().SetMainForm(&main);
    const TOnExit noMainForm([] { Application().SetMainForm(nullptr); });
    main.show();
    QApplication::setActiveWindow(nullptr);
    QVERIFY(!QApplication::activeWindow());
    QList<QWidget*> parents;
    WhenModal([&](QWidget* modal) {
        parents.append(modal->parentWidget());
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    QByteArray value;
    InputQuery("Account", "?", value);
    WhenModal([&](QWidget* modal) {
        parents.append(modal->parentWidget());
        QTest::keyClick(modal, Qt::Key_Return);
    });
    MessageDlg("?", mtInformation, mbOK, 0);
    QCOMPARE(parents, QList<QWidget*>({&main, &main}));
}

// Posted messages and timer ticks arrive while a message box is open, before it returns.
void TestDialogs::modalLoopsKeepHandlingMessagesAndTimers()
{
    int messages = 0;
    int ticks = 0;
    const HWND window = AllocateHWnd([&](TMessage&) { ++messages; });
    TTimer timer;
    timer.SetInterval(10);
    timer.SetOnTimer([&](QObject*) { ++ticks; });
    WhenModal([&](QWidget* modal) {
        PostMessageA(window, WM_USER + 110, 0, 0);
        QTRY_VERIFY(messages == 1 && ticks >= 2);
        ButtonWithText(modal, "OK")->click();
    });
    MessageDlg("wait", mtInformation, mbOK, 0);
    QCOMPARE(messages, 1);
    timer.SetEnabled(false);
    DeallocateHWnd(window);
}

QTEST_MAIN(TestDialogs)
#include "TestDialogs.moc"
