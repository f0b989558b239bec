#pragma once

#include "Events.h"

#include <QByteArray>
#include <QList>

class QAction;
class QMenu;

// A menu entry. The caption "-" makes a separator line; "&" marks the accelerator. An entry with sub-items opens them
// as a submenu, and its OnClick runs just before that submenu opens. Deleting a sub-item detaches it without freeing
// it: items belong to their owner.
class TMenuItem : public QObject {
    Q_OBJECT

public:
    explicit TMenuItem(QObject* owner = nullptr);
    ~TMenuItem() override;

    const QByteArray& Caption() const { return FCaption; }
    void SetCaption(const QByteArray& caption);
    bool IsSeparator() const { return FCaption == "-"; }
    int Tag() const { return FTag; }
    void SetTag(int tag) { FTag = tag; }
    bool Checked() const { return FChecked; }
    void SetChecked(bool checked);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);
    // The default entry of a menu is shown in bold.
    bool Default() const { return FDefault; }
    void SetDefault(bool value) { FDefault = value; }
    TNotifyEvent OnClick;

    qsizetype Count() const { return FItems.size(); }
    TMenuItem* Items(qsizetype index) const;
    TMenuItem* Parent() const { return FParent; }
    void Add(TMenuItem* item);
    void Delete(qsizetype index);

    // What choosing the entry does: its OnClick, under the application's guard.
    void Click();

    // Fills a Qt menu with the sub-items, as they are now.
    void FillMenu(QMenu& menu);

private:
    QAction* Action();

    QByteArray FCaption;
    int FTag = 0;
    bool FChecked = false;
    bool FEnabled = true;
    bool FDefault = false;
    QList<TMenuItem*> FItems;
    TMenuItem* FParent = nullptr;
    QAction* FAction = nullptr;
};

// A menu that opens at a point of the screen, for a control or the tray icon. OnPopup runs before it opens.
class TPopupMenu : public QObject {
    Q_OBJECT

public:
    explicit TPopupMenu(QObject* owner = nullptr);

    TMenuItem* Items() const { return FItems; }
    TNotifyEvent OnPopup;
    bool AutoPopup() const { return FAutoPopup; }
    void SetAutoPopup(bool value) { FAutoPopup = value; }

    // Opens the menu at the screen position and returns when it has closed; a chosen entry has run by then.
    void Popup(int x, int y);

    // The menu while it is open (for tests that choose an entry), or none.
    QMenu* OpenMenu() const { return FOpenMenu; }

private:
    TMenuItem* FItems;
    bool FAutoPopup = true;
    QMenu* FOpenMenu = nullptr;
};
