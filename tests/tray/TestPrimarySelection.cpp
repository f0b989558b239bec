#include "Application.h"
#include "InputForm.h"
#include "ListItems.h"
#include "ListView.h"
#include "ModalHelper.h"
#include "ShellApi.h"
#include "UMain.h"

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace {

// What another X client reads from the primary selection, as xclip reads it.
QByteArray PrimarySelection()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")});
    // The owner of the selection is this process: it must go on answering while xclip asks.
    if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000))
        xclip.kill();
    return xclip.readAllStandardOutput();
}

// Selects a field's text as a user does: a double click on the word, then all of it with the mouse.
void SelectWithTheMouse(QWidget* widget)
{
    const QPoint middle(widget->width() / 2, widget->height() / 2);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, QPoint(4, middle.y()));
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(2, middle.y()));
    QTest::mouseMove(widget, QPoint(widget->width() - 2, middle.y()));
    QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(widget->width() - 2, middle.y()));
}

} // namespace

// On a real X display: the password fields of the Edit dialogs never publish a password to the primary selection,
// where every X client can read it, while the other fields do, as fields on this desktop always do.
class TestPrimarySelection : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void editNeverPublishesThePassword();
};

void TestPrimarySelection::initTestCase()
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        QSKIP("needs an X display");
}

void TestPrimarySelection::editNeverPublishesThePassword()
{
    const QByteArray password = "Sel3ctMe-Not";
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Entries().Add().Assign("Bank", "bob", password);
    form.ListView->selectRow(0);

    QByteArray afterAccount;
    bool passwordFieldSeen = false;
    WhenModal([&](QWidget* account) {
        auto* field = account->findChild<QLineEdit*>();
        SelectWithTheMouse(field);
        afterAccount = PrimarySelection();
        QTest::keyClick(field, Qt::Key_Return);
        WhenModal([&](QWidget* username) {
            QTest::keyClick(username->findChild<QLineEdit*>(), Qt::Key_Return);
            WhenModal([&](QWidget* modal) {
                auto* form = qobject_cast<TInputForm*>(modal);
                passwordFieldSeen = form != nullptr;
                if (!form)
                    return QTest::keyClick(modal, Qt::Key_Escape);
                SelectWithTheMouse(form->Field());
                QTest::keyClick(form->Field(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(form->Field(), Qt::Key_C, Qt::ControlModifier);
                if (form->ShowText()) {
                    form->ShowText()->click();
                    SelectWithTheMouse(form->ShownText());
                }
                QTest::keyClick(form->Field(), Qt::Key_Return);
            });
        });
    });
    form.EditClick(form.BEdit);

    QVERIFY(passwordFieldSeen);
    QCOMPARE(afterAccount, QByteArray("Bank")); // the selection works on this display
    const QByteArray selection = PrimarySelection();
    QVERIFY2(!selection.contains(password), selection.constData());
    QVERIFY(!QGuiApplication::clipboard()->text().contains(QString::fromLatin1(password)));
}

QTEST_MAIN(TestPrimarySelection)
#include "TestPrimarySelection.moc"
