#include "Exception.h"
#include "Menus.h"
#include "ModalHelper.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTest>

namespace {

TMenuItem* Item(QObject* owner, const QByteArray& caption, int tag = 0)
{
    auto* item = new TMenuItem(owner);
    item->SetCaption(caption);
    item->SetTag(tag);
    return item;
}

// Waits until the popup menu has opened, then runs the action on it.
void WhenOpen(TPopupMenu& popup, std::function<void(QMenu&)> action)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, &popup, action] {
        if (!popup.OpenMenu() || !popup.OpenMenu()->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        action(*popup.OpenMenu());
    });
    poll->start(10);
}

// Clicks an entry as the user would; the menu closes.
void Choose(QMenu& menu, int index)
{
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(menu.actions().at(index)).center());
}

} // namespace

class TestMenus : public QObject {
    Q_OBJECT

private slots:
    void deleteDetachesWithoutFreeing();
    void popupRunsOnPopupThenShowsTheItems();
    void choosingAnItemRunsItsHandler();
    void checkMarkIsTheProgramsToSet();
    void submenuRunsItsParentsOnClickBeforeOpening();
};

void TestMenus::deleteDetachesWithoutFreeing()
{
    QObject owner;
    TPopupMenu popup;
    QPointer<TMenuItem> com1 = Item(&owner, "COM1", -1);
    popup.Items()->Add(com1);
    popup.Items()->Add(Item(&owner, "Autoselect", 0));
    QCOMPARE(popup.Items()->Count(), 2);
    popup.Items()->Delete(0);
    QCOMPARE(popup.Items()->Count(), 1);
    QVERIFY(com1);
    QCOMPARE(com1->Parent(), nullptr);
    QCOMPARE(popup.Items()->Items(0)->Caption(), QByteArray("Autoselect"));
    QVERIFY_THROWS_EXCEPTION(Exception, popup.Items()->Delete(1));
    delete popup.Items()->Items(0); // freeing an item takes it out of its menu
    QCOMPARE(popup.Items()->Count(), 0);
}

void TestMenus::popupRunsOnPopupThenShowsTheItems()
{
    TPopupMenu popup;
    popup.Items()->Add(Item(&popup, "&Close Tresorix"));
    popup.Items()->Add(Item(&popup, "-"));
    popup.Items()->Add(Item(&popup, "E&xit"));
    popup.Items()->Items(0)->SetDefault(true);
    QStringList order;
    popup.OnPopup = [&](QObject* sender) {
        QCOMPARE(sender, &popup);
        order.append("OnPopup");
        popup.Items()->Items(2)->SetEnabled(false);
    };
    QStringList shown;
    bool separator = false;
    bool exitEnabled = true;
    QString bold;
    WhenOpen(popup, [&](QMenu& menu) {
        order.append("open");
        for (QAction* action : menu.actions()) {
            separator = separator || action->isSeparator();
            if (!action->isSeparator())
                shown.append(action->text());
        }
        exitEnabled = menu.actions().last()->isEnabled();
        bold = menu.defaultAction() ? menu.defaultAction()->text() : QString();
        menu.close();
    });
    popup.Popup(10, 10);
    QCOMPARE(order, QStringList({"OnPopup", "open"}));
    QCOMPARE(shown, QStringList({"&Close Tresorix", "E&xit"}));
    QVERIFY(separator);
    QVERIFY(!exitEnabled);
    QCOMPARE(bold, QStringLiteral("&Close Tresorix"));
}

void TestMenus::choosingAnItemRunsItsHandler()
{
    TPopupMenu popup;
    TMenuItem* item = Item(&popup, "COM2", -2);
    popup.Items()->Add(item);
    QObject* clicked = nullptr;
    item->OnClick = [&](QObject* sender) { clicked = sender; };
    WhenOpen(popup, [](QMenu& menu) { Choose(menu, 0); });
    popup.Popup(0, 0);
    QCOMPARE(clicked, item);
    QCOMPARE(static_cast<TMenuItem*>(clicked)->Tag(), -2);
}

void TestMenus::checkMarkIsTheProgramsToSet()
{
    TPopupMenu popup;
    TMenuItem* item = Item(&popup, "&Stay on Top");
    popup.Items()->Add(item);
    item->OnClick = [](QObject*) {};
    bool checkedWhenOpen = false;
    WhenOpen(popup, [&](QMenu& menu) {
        checkedWhenOpen = menu.actions().first()->isChecked();
        Choose(menu, 0);
    });
    item->SetChecked(true);
    popup.Popup(0, 0);
    QVERIFY(checkedWhenOpen);
    QVERIFY(item->Checked()); // choosing it did not untick it
}

void TestMenus::submenuRunsItsParentsOnClickBeforeOpening()
{
    TPopupMenu popup;
    TMenuItem* parent = Item(&popup, "Reader");
    popup.Items()->Add(parent);
    parent->Add(Item(&popup, "COM1", -1));
    int parentClicks = 0;
    parent->OnClick = [&](QObject*) {
        ++parentClicks;
        parent->Items(0)->SetChecked(true);
    };
    bool childChecked = false;
    WhenOpen(popup, [&](QMenu& menu) {
        QMenu* submenu = menu.actions().first()->menu();
        QVERIFY(submenu);
        submenu->popup(QPoint(50, 50));
        childChecked = submenu->actions().first()->isChecked();
        submenu->close();
        menu.close();
    });
    popup.Popup(0, 0);
    QCOMPARE(parentClicks, 1);
    QVERIFY(childChecked);
}

QTEST_MAIN(TestMenus)
#include "TestMenus.moc"
