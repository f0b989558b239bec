#include "Menus.h"

#include "Cp1252.h"
#include "Exception.h"
#include "Guard.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

TMenuItem::TMenuItem(QObject* owner)
    : QObject(owner)
{}

TMenuItem::~TMenuItem()
{
    if (FParent)
        FParent->FItems.removeOne(this);
    for (TMenuItem* item : std::as_const(FItems))
        item->FParent = nullptr;
}

void TMenuItem::SetCaption(const QByteArray& caption)
{
    FCaption = caption;
    if (FAction)
        FAction->setText(Cp1252::Decode(caption));
}

void TMenuItem::SetChecked(bool checked)
{
    FChecked = checked;
    if (FAction) {
        FAction->setCheckable(checked);
        FAction->setChecked(checked);
    }
}

void TMenuItem::SetEnabled(bool enabled)
{
    FEnabled = enabled;
    if (FAction)
        FAction->setEnabled(enabled);
}

TMenuItem* TMenuItem::Items(qsizetype index) const
{
    if (index < 0 || index >= FItems.size())
        throw Exception(QStringLiteral("Menüindex außerhalb des gültigen Bereichs (%1)").arg(index));
    return FItems[index];
}

void TMenuItem::Add(TMenuItem* item)
{
    if (item->FParent)
        item->FParent->FItems.removeOne(item);
    item->FParent = this;
    FItems.append(item);
}

void TMenuItem::Delete(qsizetype index)
{
    TMenuItem* item = Items(index);
    item->FParent = nullptr;
    FItems.removeAt(index);
}

void TMenuItem::Click()
{
    Guarded([this] {
        if (OnClick)
            OnClick(this);
    });
}

QAction* TMenuItem::Action()
{
    if (!FAction) {
        FAction = new QAction(this);
        connect(FAction, &QAction::triggered, this, [this] {
            // A menu entry never ticks itself: the check mark is the program's to set.
            FAction->setChecked(FChecked);
            Click();
        });
    }
    FAction->setText(Cp1252::Decode(FCaption));
    FAction->setCheckable(FChecked);
    FAction->setChecked(FChecked);
    FAction->setEnabled(FEnabled);
    return FAction;
}

void TMenuItem::FillMenu(QMenu& menu)
{
    menu.clear();
    for (TMenuItem* item : std::as_const(FItems)) {
        if (item->IsSeparator()) {
            menu.addSeparator();
            continue;
        }
        if (item->Count() == 0) {
            menu.addAction(item->Action());
            if (item->Default())
                menu.setDefaultAction(item->Action());
            continue;
        }
        QMenu* submenu = menu.addMenu(Cp1252::Decode(item->Caption()));
        submenu->setEnabled(item->Enabled());
        QPointer<TMenuItem> guarded(item);
        connect(submenu, &QMenu::aboutToShow, submenu, [guarded, submenu] {
            if (!guarded)
                return;
            guarded->Click();
            if (guarded)
                guarded->FillMenu(*submenu);
        });
    }
}

TPopupMenu::TPopupMenu(QObject* owner)
    : QObject(owner)
    , FItems(new TMenuItem(this))
{}

void TPopupMenu::Popup(int x, int y)
{
    // An error of OnPopup is reported, and the menu does not open.
    bool prepared = false;
    Guarded([this, &prepared] {
        if (OnPopup)
            OnPopup(this);
        prepared = true;
    });
    if (!prepared)
        return;
    QMenu menu;
    FItems->FillMenu(menu);
    FOpenMenu = &menu;
    menu.exec(QPoint(x, y));
    FOpenMenu = nullptr;
}
