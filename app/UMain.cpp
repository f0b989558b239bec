/*
 * Builds the main window and runs its everyday side: the entry list, the clipboard, the status
 * line and the menus. The constructor creates the controls, connects their handlers and only then
 * sets the card going. Buttons, menu items and filtered key and mouse events lead to the same
 * click handlers, most of which act on the selected entry of FEntries, the model behind the list.
 * Handlers that change entries end by redrawing the size gauge. Copied fields share one countdown,
 * after which the clipboard is blanked. FLocked stops the window's own controls, while the tray
 * menu stays usable.
 */
#include "UMain.h"

#include "Application.h"
#include "BurnString.h"
#include "Cp1252.h"
#include "Dialogs.h"
#include "FileDialogs.h"
#include "Icon.h"
#include "KeyFile.h"
#include "ListView.h"
#include "Menus.h"
#include "PasswordGenerator.h"
#include "ProgressBar.h"
#include "SCardC32.h"
#include "SecretMimeData.h"
#include "ShellNotifyIcon.h"
#include "SysUtils.h"
#include "TimedLabel.h"
#include "Timer.h"

#include <QClipboard>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

// LookOf hands out references to these colours, so they have to last as long as the program runs.
const QColor TMainForm::clRed = QColor(255, 0, 0);
const QColor TMainForm::clLime = QColor(0, 255, 0);
const QColor TMainForm::clYellow = QColor(255, 255, 0);
const QColor TMainForm::clBlue = QColor(0, 0, 255);
// It must not be empty: CopyToClipboard takes an empty text as a request to blank, whereas this
// one is really put on the clipboard and recognised there as the blank.
const QByteArray TMainForm::ClipboardBlank = " ";

namespace {

QPushButton* Button(const char* caption, QWidget* parent)
{
    return new QPushButton(QString::fromLatin1(caption), parent);
}

TMenuItem* MenuItem(TPopupMenu* menu, const QByteArray& caption)
{
    auto* item = new TMenuItem(menu);
    item->SetCaption(caption);
    menu->Items()->Add(item);
    return item;
}

} // namespace

// The vault is given the entry list, which is declared before it in the class and so is
// constructed first. The order of the three calls matters as well: the handlers need the controls,
// and FormCreate activates the card, whose events must find their handlers in place.
TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent)
    , FVault(FEntries, *this)
{
    CreateComponents();
    ConnectHandlers();
    FormCreate();
}

// The clean-up has to run here, while the child controls still exist; the QWidget base deletes
// them after this body has ended.
TMainForm::~TMainForm()
{
    FormDestroy();
}

// SmartCard has to exist before CreateMenus, which hands it the configuration menu, and the left
// column before BExit can take the focus.
void TMainForm::CreateComponents()
{
    setWindowTitle(QStringLiteral("MainForm"));
    setWindowIcon(QIcon(QStringLiteral(":/tresorix.svg")));
    resize(599, 471);
    setMinimumSize(330, 425);
    setContextMenuPolicy(Qt::CustomContextMenu);
    QFont formFont = font();
    formFont.setPointSize(8);
    setFont(formFont);

    ListView = new TListView(this);
    // The model is a member of this window and the view does not take it over. No sorting proxy
    // lies between them, so a row number of the view is an index into FEntries.
    ListView->setModel(&FEntries);
    ListView->setContextMenuPolicy(Qt::CustomContextMenu);
    // Two filters are needed because a Qt item view gets its keys itself but its mouse events
    // through the viewport.
    ListView->installEventFilter(this);
    ListView->viewport()->installEventFilter(this);

    ClipboardTimer = new TTimer(this);
    ClipboardTimer->SetEnabled(false);
    // Each tick moves StatusProgress on by one of its 100 steps, so this interval sets how long a
    // copied field stays on the clipboard.
    ClipboardTimer->SetInterval(100);
    StatusTimer = new TTimer(this);
    StatusTimer->SetEnabled(false);
    StatusTimer->SetInterval(500);

    SmartCard = new TSmartCard(this);
    // The dialogs are created without a parent, so FormDestroy has to delete them.
    SaveDialog = new TSaveDialog;
    OpenDialog = new TOpenDialog;
    // Loading tells the formats apart by their content: the Open dialog shows both kinds of name as one type.
    for (TFileDialog* dialog : {static_cast<TFileDialog*>(SaveDialog), static_cast<TFileDialog*>(OpenDialog)})
        dialog->DefaultExt = KeyFile::CompatibleExtension;
    SaveDialog->Filter = SaveFilter;
    OpenDialog->Filter =
        QStringLiteral("Keyfile|*.%1;*.%2").arg(KeyFile::CompatibleExtension, KeyFile::ProtectedExtension);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(4, 4, 4, 4);
    top->addWidget(CreateLeftColumn());
    top->addWidget(ListView, 1);
    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(0);
    window->addLayout(top, 1);
    window->addWidget(CreateStatusBar());
    CreateMenus();
    BExit->setFocus();
}

QWidget* TMainForm::CreateLeftColumn()
{
    auto* column = new QWidget(this);
    column->setFixedWidth(105);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);

    gbMainMenu = new QGroupBox(column);
    auto* mainMenu = new QVBoxLayout(gbMainMenu);
    mainMenu->setContentsMargins(3, 3, 3, 3);
    BAccount = Button("&Copy Account", gbMainMenu);
    BUsername = Button("Copy &Username", gbMainMenu);
    BPassword = Button("Copy &Password", gbMainMenu);
    BMasterpwd = Button("Set &Masterpwd", gbMainMenu);
    BExit = Button("E&xit", gbMainMenu);
    for (QPushButton* button : {BAccount, BUsername, BPassword, BMasterpwd, BExit})
        mainMenu->addWidget(button);
    layout->addWidget(gbMainMenu);
    layout->addStretch(1);

    Notebook = new QStackedWidget(column);
    // The page's button members are still unset here: CreatePage fills them through the references
    // and addresses passed in, so none of them may be used before its call returns.
    QWidget* editorPage =
        CreatePage("Editor", BSystem, "&System", gbEditor,
                   {{&BAdd, "&Add"}, {&BEdit, "&Edit"}, {&BDelete, "&Delete"}, {&BGenPwd, "&Generate Pwd"}});
    QWidget* systemPage = CreatePage("System", BEditor, "&Editor", gbSystem,
                                     {{&BCardLoad, "L&oad from Card"},
                                      {&BCardSave, "Sa&ve to Card"},
                                      {&BFileLoad, "&Load from Disk"},
                                      {&BFileSave, "&Save to Disk"}});
    // The enabled state of BCardLoad doubles as the record that a card is ready: CardMemSize and
    // UpdateSizeGauge ask it. Both buttons therefore start disabled and follow ShowStatus from
    // then on.
    BCardLoad->setEnabled(false);
    BCardSave->setEnabled(false);
    Notebook->addWidget(editorPage);
    Notebook->addWidget(systemPage);
    Notebook->setCurrentIndex(0);
    layout->addWidget(Notebook);
    return column;
}

// A page of the notebook: the button that leads to the other page, above a captioned group of buttons.
QWidget* TMainForm::CreatePage(const char* caption, QPushButton*& otherPage, const char* otherCaption,
                               QGroupBox*& group, std::initializer_list<std::pair<QPushButton**, const char*>> buttons)
{
    // The page has no parent yet; the stacked widget takes ownership when the caller adds it.
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(caption));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    otherPage = Button(otherCaption, page);
    group = new QGroupBox(QString::fromLatin1(caption), page);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(3, 3, 3, 3);
    // Each pair holds the address of a member pointer, so the new button is stored in the window's
    // own field as well as in the layout.
    for (const auto& [button, buttonCaption] : buttons) {
        *button = Button(buttonCaption, group);
        groupLayout->addWidget(*button);
    }
    layout->addWidget(otherPage);
    layout->addWidget(group);
    return page;
}

QWidget* TMainForm::CreateStatusBar()
{
    PBottom = new QFrame(this);
    PBottom->setFrameShape(QFrame::Panel);
    PBottom->setFrameShadow(QFrame::Sunken);
    PBottom->setFixedHeight(21);
    auto* bar = new QHBoxLayout(PBottom);
    bar->setContentsMargins(1, 1, 1, 1);
    bar->setSpacing(1);

    PBottomLeft = new QFrame(PBottom);
    PBottomLeft->setFixedWidth(104);
    auto* left = new QVBoxLayout(PBottomLeft);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    TStatus = new TTimedLabel(PBottomLeft);
    TStatus->setAlignment(Qt::AlignCenter);
    QFont small = TStatus->font();
    small.setPointSize(7);
    TStatus->setFont(small);
    TStatus->SetDisappearAfter(5000);
    StatusProgress = new TProgressBar(PBottomLeft);
    StatusProgress->setFixedHeight(5);
    // ClipboardTimerEvent compares the position with 100 and relies on steps of one, so range,
    // step and that comparison have to change together.
    StatusProgress->SetRange(0, 100);
    StatusProgress->SetStep(1);
    StatusProgress->hide();
    left->addWidget(TStatus, 1);
    left->addWidget(StatusProgress);

    // A tiny line edit serves as the lamp, its background being the colour. It is in no layout:
    // the fixed geometry puts it over the top left corner of the status text. It stays hidden
    // until ActivateCard has got the card library going.
    ECardStatus = new QLineEdit(PBottomLeft);
    ECardStatus->setGeometry(0, 0, 8, 8);
    ECardStatus->setFrame(false);
    ECardStatus->setCursor(Qt::ArrowCursor);
    ECardStatus->setFocusPolicy(Qt::ClickFocus);
    ECardStatus->setAttribute(Qt::WA_MacShowFocusRect, false);
    ECardStatus->hide();
    SetLampColour(clRed);

    PBottomRight = new QFrame(PBottom);
    auto* right = new QHBoxLayout(PBottomRight);
    right->setContentsMargins(0, 0, 0, 0);
    SizeBar = new TProgressBar(PBottomRight);
    SizeBar->SetRange(0, 100);
    right->addWidget(SizeBar);

    bar->addWidget(PBottomLeft);
    bar->addWidget(PBottomRight, 1);
    return PBottom;
}

void TMainForm::CreateMenus()
{
    pmListView = new TPopupMenu(this);
    miAdd = MenuItem(pmListView, "&Add");
    miEdit = MenuItem(pmListView, "&Edit");
    miDelete = MenuItem(pmListView, "&Delete");
    miClear = MenuItem(pmListView, "&Clear");

    pmTrayIcon = new TPopupMenu(this);
    miChangeWindow = MenuItem(pmTrayIcon, "&Close Tresorix");
    // The default item does the same as a double click on the tray icon: both call
    // ChangeWindowClick.
    miChangeWindow->SetDefault(true);
    miStayTop = MenuItem(pmTrayIcon, "&Stay on Top");
    miExit = MenuItem(pmTrayIcon, "&Exit");

    pmConfig = new TPopupMenu(this);
    // The menu is empty at this point; the window's context menu handler looks at its item count
    // each time and shows nothing while it is zero.
    SmartCard->SetConfigPopupMenu(pmConfig);
}

// The window's own controls act only while it is unlocked: Qt delivers the click of a keyboard shortcut some 100 ms
// after the key, by when a lock may have taken the list and the master password away.
void TMainForm::ConnectHandlers()
{
    // The lock is tested when the click is handled, not when it is connected. The button itself is
    // passed on as the sender.
    const auto click = [this](QPushButton* button, void (TMainForm::*handler)(QObject*)) {
        ConnectGuarded(button, &QPushButton::clicked, this, [this, button, handler] {
            if (!FLocked)
                (this->*handler)(button);
        });
    };
    click(BAccount, &TMainForm::BAccountClick);
    click(BUsername, &TMainForm::BUsernameClick);
    click(BPassword, &TMainForm::BPasswordClick);
    click(BMasterpwd, &TMainForm::BMasterpwdClick);
    click(BExit, &TMainForm::ExitClick);
    click(BEditor, &TMainForm::BEditorClick);
    click(BSystem, &TMainForm::BSystemClick);
    click(BFileLoad, &TMainForm::BFileLoadClick);
    click(BFileSave, &TMainForm::BFileSaveClick);
    click(BAdd, &TMainForm::AddClick);
    click(BEdit, &TMainForm::EditClick);
    click(BDelete, &TMainForm::DeleteClick);
    click(BGenPwd, &TMainForm::BGenPwdClick);
    click(BCardLoad, &TMainForm::BCardLoadClick);
    click(BCardSave, &TMainForm::BCardSaveClick);
    ConnectCardEvents();

    // The list's menu may still be open when the window locks, so its items test the lock at the
    // moment they are chosen, as the buttons do.
    const auto listItem = [this](TMenuItem* item, void (TMainForm::*handler)(QObject*)) {
        item->OnClick = [this, handler](QObject* sender) {
            if (!FLocked)
                (this->*handler)(sender);
        };
    };
    listItem(miAdd, &TMainForm::AddClick);
    listItem(miEdit, &TMainForm::EditClick);
    listItem(miDelete, &TMainForm::DeleteClick);
    listItem(miClear, &TMainForm::ClearClick);
    // These three belong to the tray menu and skip the lock test on purpose: ChangeWindowClick is
    // also the way to unlock, so a test here would shut the user out.
    miChangeWindow->OnClick = [this](QObject* sender) { ChangeWindowClick(sender); };
    miStayTop->OnClick = [this](QObject* sender) { miStayTopClick(sender); };
    miExit->OnClick = [this](QObject* sender) { ExitClick(sender); };
    ClipboardTimer->SetOnTimer([this](QObject* sender) { ClipboardTimerEvent(sender); });
    StatusTimer->SetOnTimer([this](QObject* sender) { StatusTimerTimer(sender); });

    connect(ListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Qt reports the position in viewport coordinates for a scrolling view; mapping it from
        // ListView itself would shift the menu by the header and the frame.
        const QPoint global = ListView->viewport()->mapToGlobal(at);
        pmListView->Popup(global.x(), global.y());
    });
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (pmConfig->Items()->Count() == 0 || !pmConfig->AutoPopup())
            return;
        const QPoint global = mapToGlobal(at);
        pmConfig->Popup(global.x(), global.y());
    });
}

// The lock, search and progress events carry a third argument, hence the third placeholder; the
// others pass just the sender and the device index.
void TMainForm::ConnectCardEvents()
{
    using namespace std::placeholders;
    SmartCard->OnCardWait = std::bind(&TMainForm::SmartCardCardWait, this, _1, _2);
    SmartCard->OnCardDetect = std::bind(&TMainForm::SmartCardCardDetect, this, _1, _2);
    SmartCard->OnCardInvalid = std::bind(&TMainForm::SmartCardCardInvalid, this, _1, _2);
    SmartCard->OnCardValid = std::bind(&TMainForm::SmartCardCardValid, this, _1, _2);
    SmartCard->OnCardActive = std::bind(&TMainForm::SmartCardCardActive, this, _1, _2);
    SmartCard->OnCardLock = std::bind(&TMainForm::SmartCardCardLock, this, _1, _2, _3);
    SmartCard->OnDeviceError = std::bind(&TMainForm::SmartCardDeviceError, this, _1, _2);
    SmartCard->OnDeviceSearch = std::bind(&TMainForm::SmartCardDeviceSearch, this, _1, _2, _3);
    SmartCard->OnProgress = std::bind(&TMainForm::SmartCardProgress, this, _1, _2, _3);
}

// The snapshot is taken while the list is still empty and before the card is activated. The
// minimise handler captures this window, so FormDestroy has to take it away again.
void TMainForm::FormCreate()
{
    CreateTrayIcon();
    FVault.BurnMasterPassword();
    FVault.TakeSnapshot();
    ActivateCard();
    Application().SetMainForm(this);
    Application().OnMinimize = [this](QObject* sender) {
        if (!FLocked) // the minimising that locks without a tray must not unlock again
            ChangeWindowClick(sender);
    };
}

void TMainForm::CreateTrayIcon()
{
    FTrayIcon = new TNotifyIcon(this);
    TIcon icon;
    icon.SetImage(windowIcon());
    FTrayIcon->SetDisabledIcon(&icon);
    FTrayIcon->SetEnabledIcon(&icon);
    FTrayIcon->SetPopupMenu(pmTrayIcon);
    FTrayIcon->SetVisible(true);
    FTrayIcon->OnDblClick = [this](QObject* sender) { ChangeWindowClick(sender); };
}

// The lamp appears only when activation succeeds. If it throws a std::exception, the window goes
// on without a card: just the text changes, and the card buttons keep the disabled state they were
// created with.
void TMainForm::ActivateCard()
{
    try {
        TStatus->SetText("Searching scard32.dll");
        SmartCard->SetActive(true);
        ECardStatus->show();
        ShowStatus(TLook::LibraryFound);
    } catch (const std::exception&) {
        TStatus->SetText("scard32.dll not found!");
    }
}

void TMainForm::FormDestroy()
{
    FVault.BurnMasterPassword();
    FTrayIcon->SetVisible(false);
    FTrayIcon->SetEnabled(false);
    delete FTrayIcon;
    FTrayIcon = nullptr;
    // Another window may have registered itself since; its handler and its place as main form are
    // then left alone.
    if (Application().MainForm() == this) {
        Application().OnMinimize = nullptr;
        Application().SetMainForm(nullptr);
    }
    delete SaveDialog;
    delete OpenDialog;
}

// ---- status line

void TMainForm::ShowStatus(const QByteArray& text, const QByteArray& hint, const QColor& colour, bool blink,
                           bool cardButtons)
{
    TStatus->SetText(text);
    TStatus->setToolTip(Cp1252::Decode(hint));
    StatusTimer->SetEnabled(blink);
    FStatusColor = colour;
    SetLampColour(colour);
    BCardLoad->setEnabled(cardButtons);
    BCardSave->setEnabled(cardButtons);
    UpdateSizeGauge();
}

namespace {

// Colour is a reference, so it may only be bound to something that outlives the look, such as the
// static colours of TMainForm; a temporary would dangle.
struct TStatusLook {
    const char* Text;
    const QColor& Colour;
    bool Blink;
    bool CardButtons;
};

// Ready is the one look that enables the card buttons. Reading and Writing disable them, so no
// second transfer can be started by button during the first; CardMemSize also gives 0 from then
// on, so a caller needs to fetch the size before showing either look.
TStatusLook LookOf(TMainForm::TLook look)
{
    using TLook = TMainForm::TLook;
    switch (look) {
    case TLook::LibraryFound: return {"scard32.dll found!", TMainForm::clRed, false, false};
    case TLook::Waiting: return {"Waiting for SmartCard", TMainForm::clYellow, false, false};
    case TLook::Detecting: return {"Detecting SmartCard", TMainForm::clYellow, true, false};
    case TLook::Invalid: return {"Invalid SmartCard!", TMainForm::clRed, true, false};
    case TLook::Ready: return {"SmartCard ready...", TMainForm::clLime, false, true};
    case TLook::Locked: return {"SmartCard locked!", TMainForm::clYellow, false, false};
    case TLook::TerminalNotFound: return {"Terminal not found!", TMainForm::clRed, false, false};
    case TLook::Reading: return {"Reading SmartCard...", TMainForm::clBlue, false, false};
    case TLook::Writing: return {"Writing SmartCard...", TMainForm::clBlue, false, false};
    }
    // Reached only by a value outside the enumeration; a new enumerator needs its own case above,
    // or it shows an empty text and a red lamp.
    return {"", TMainForm::clRed, false, false};
}

// The size gauge's maximum while no card is ready: the largest signed 32-bit number, so that nothing fills it.
constexpr int EmptyGaugeMax = std::numeric_limits<int>::max();

} // namespace

void TMainForm::ShowStatus(TLook look)
{
    const TStatusLook shown = LookOf(look);
    ShowStatus(shown.Text, shown.Text, shown.Colour, shown.Blink, shown.CardButtons);
}

// The lamp's enabled state is the phase of the blinking: each tick flips it, showing the status
// colour when enabled and the button colour, which lets the lamp fade into the window, when
// disabled.
void TMainForm::StatusTimerTimer(QObject*)
{
    ECardStatus->setEnabled(!ECardStatus->isEnabled());
    SetLampColour(ECardStatus->isEnabled() ? FStatusColor : palette().color(QPalette::Button));
}

void TMainForm::SetLampColour(const QColor& colour)
{
    QPalette lamp = ECardStatus->palette();
    // Qt picks the group by the state of the control and its window. With all three set, the
    // colour shows while the lamp is disabled in mid-blink and while another window is active.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        lamp.setColor(group, QPalette::Base, colour);
    ECardStatus->setPalette(lamp);
}

// Zero means that no card is ready, not that the card is empty. The size is otherwise read anew
// from the card's information text on each call.
int TMainForm::CardMemSize()
{
    if (!BCardLoad->isEnabled())
        return 0;
    return StrToInt(SmartCard->CardInfo().Values("MemSize"));
}

// Called after each change to the entries or the status. With a card of 8192 and an image of 1200,
// the maximum becomes 8192, the position 1200 and the hint [1200/8192].
void TMainForm::UpdateSizeGauge()
{
    if (!BCardLoad->isEnabled()) {
        SizeBar->SetMax(EmptyGaugeMax);
        SizeBar->SetPosition(0);
        SizeBar->SetHint(QString());
        return;
    }
    const int memory = CardMemSize();
    // The image size is 64 bits wide on 64-bit systems and the gauge takes an int, so it is capped
    // before the cast, which could otherwise turn a huge size negative.
    const auto image = static_cast<int>(std::min<qsizetype>(FVault.VaultImageSize(), EmptyGaugeMax));
    SizeBar->SetMax(memory);
    SizeBar->SetPosition(image);
    SizeBar->SetHint(QStringLiteral("[%1/%2]").arg(image).arg(memory));
}

// ---- pages, stay on top, exit

void TMainForm::BEditorClick(QObject*)
{
    Notebook->setCurrentIndex(0);
    gbEditor->setFocus();
}

void TMainForm::BSystemClick(QObject*)
{
    Notebook->setCurrentIndex(1);
    gbSystem->setFocus();
}

void TMainForm::miStayTopClick(QObject*)
{
    miStayTop->SetChecked(!miStayTop->Checked());
    // Changing a window flag makes Qt hide the window, so visibility is noted first and restored
    // after. A window that was hidden, for instance in the tray, stays hidden.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, miStayTop->Checked());
    if (shown)
        show();
}

void TMainForm::ExitClick(QObject*)
{
    // Going through close rather than quitting lets closeEvent decide, so an exit can still be
    // refused.
    close();
}

// ---- entries

TListItem* TMainForm::SelectedItem() const
{
    // Only the first selected row counts. Callers must expect null when nothing is selected, and
    // should ask again after a dialog instead of keeping the pointer.
    const QModelIndexList rows = ListView->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : &FEntries.Item(rows.first().row());
}

void TMainForm::AddClick(QObject*)
{
    // The burners are declared after the strings they watch, so they are destroyed first and still
    // find them alive, on the early return and on an exception too.
    QByteArray master, account, username, password;
    TBurnOnExit burnMaster(master), burnAccount(account), burnUsername(username), burnPassword(password);
    // A list without a master password would be stored and locked as it stands: its first entry asks for one, which
    // comes into force with the entry.
    const bool withoutMaster = FVault.MasterPassword().isEmpty();
    if (withoutMaster && !AskNonEmptyMasterPassword(master, FirstMasterPrompt, TCancel::Silent))
        return;
    // The questions stop at the first one that returns false, and the row is added only after all
    // three, so a broken-off entry leaves neither a half-filled row nor a new master password.
    if (InputQuery(QStringLiteral("Account"), QStringLiteral("Bitte geben sie den Kontonamen an!"), account) &&
        InputQuery(QStringLiteral("Username"), QStringLiteral("Bitte geben sie den Benutzernamen an!"), username) &&
        InputQuery(QStringLiteral("Password"), QStringLiteral("Bitte geben sie ihr Passwort an!"), password,
                   TEcho::Masked, TFieldText::Password)) {
        TListItem& row = FEntries.Add();
        row.SetCaption(account);
        // The order fixes the meaning of the sub-items: 0 is the username and 1 the password, as
        // the copy and edit handlers expect.
        row.AddSubItem(username);
        row.AddSubItem(password);
        if (withoutMaster)
            FVault.SetMasterPassword(master);
    }
    UpdateSizeGauge();
}

// The three fields are asked for in turn, and each is written back as soon as its dialog returns,
// not all together at the end.
void TMainForm::EditClick(QObject*)
{
    if (!SelectedItem())
        return;
    // Each field is looked up again after every dialog, in case the entry moved; every copy of a field is burnt.
    const auto edit = [this](const QString& caption, const QString& prompt, int field, TEcho echo, TFieldText text) {
        TListItem* row = SelectedItem();
        // Field 0 is the caption; the others lie one lower among the sub-items, so field 2, the
        // password, is SubItem(1). Without a selected entry the dialog starts empty.
        QByteArray preset = row ? (field == 0 ? row->Caption() : row->SubItem(field - 1)).toByteArray() : QByteArray();
        TBurnOnExit burnPreset(preset);
        QByteArray value = InputBox(caption, prompt, preset, echo, text);
        TBurnOnExit burnValue(value);
        // If no entry is selected any more when the dialog returns, the typed value is dropped.
        if (TListItem* now = SelectedItem())
            field == 0 ? now->SetCaption(value) : now->SetSubItem(field - 1, value);
    };
    edit(QStringLiteral("Konto"), QStringLiteral("Bitte geben sie den Kontonamen an!"), 0, TEcho::Normal,
         TFieldText::Entry);
    edit(QStringLiteral("Benutzernamen"), QStringLiteral("Bitte geben sie den Benutzernamen an!"), 1, TEcho::Normal,
         TFieldText::Entry);
    edit(QStringLiteral("Password"), QStringLiteral("Bitte geben sie ihr Passwort an!"), 2, TEcho::Masked,
         TFieldText::Password);
    // A new Account may have sorted the entry out of sight; the keys and buttons go on acting on it.
    if (const QModelIndexList rows = ListView->selectionModel()->selectedRows(); !rows.isEmpty())
        ListView->scrollTo(rows.first());
    UpdateSizeGauge();
}

void TMainForm::DeleteClick(QObject*)
{
    if (TListItem* row = SelectedItem()) {
        FEntries.Remove(*row);
        UpdateSizeGauge();
    }
}

// Empties the list without asking. The vault's master password is not touched here, so AddClick
// asks for a new one only if there was none.
void TMainForm::ClearClick(QObject*)
{
    FEntries.Clear();
    UpdateSizeGauge();
}

// A new password goes to the clipboard as a copied field does, and is blanked with it.
void TMainForm::BGenPwdClick(QObject*)
{
    // The local copy is burnt after the clipboard has been given its text, so the order of these
    // lines must stay.
    QByteArray password = PasswordGenerator::Generate();
    CopyToClipboard(password);
    BurnString(password);
    TStatus->SetText("New password copied");
}

void TMainForm::ListViewKeyUp(QObject*, int key)
{
    if (key == Qt::Key_Insert)
        AddClick(ListView);
    else if (key == Qt::Key_Delete)
        DeleteClick(ListView);
    // Runs for every key released, not just the two above.
    UpdateSizeGauge();
}

// ---- clipboard

void TMainForm::BAccountClick(QObject*)
{
    if (TListItem* row = SelectedItem())
        CopyToClipboard(row->Caption().toByteArray());
}

void TMainForm::BUsernameClick(QObject*)
{
    if (TListItem* row = SelectedItem())
        CopyToClipboard(row->SubItem(0).toByteArray());
}

void TMainForm::BPasswordClick(QObject*)
{
    if (TListItem* row = SelectedItem()) {
        // Unlike the account and username, the extracted password is burnt as soon as it has been
        // copied.
        QByteArray password = row->SubItem(1).toByteArray();
        CopyToClipboard(password);
        BurnString(password);
    }
}

void TMainForm::CopyCurrentField()
{
    // The column comes from the current cell but the row from the selection, through the button
    // handlers. Without a current cell the column is -1 and nothing is copied.
    switch (ListView->currentIndex().column()) {
    case TListItems::AccountColumn: BAccountClick(ListView); break;
    case TListItems::UsernameColumn: BUsernameClick(ListView); break;
    case TListItems::PasswordColumn: BPasswordClick(ListView); break;
    default: break;
    }
}

// This method and BlankClipboard call each other, but the chain ends: BlankClipboard empties
// FCopied before it passes the blank, and the blank leaves FCopied empty and starts no countdown.
// A field such as "pin" is remembered in FCopied, put on the clipboard and starts the countdown.
void TMainForm::CopyToClipboard(const QByteArray& text)
{
    // Copying an empty field copies nothing, but blanks a field copied before, which would otherwise be pasted for
    // the empty one; what another program put on the clipboard stays. What is copied is marked for clipboard managers
    // to keep no history of it.
    if (text.isEmpty())
        BlankClipboard();
    else {
        FCopied = text == ClipboardBlank ? TSecretBytes() : TSecretBytes(text);
        // The clipboard takes ownership of the data object, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(new TSecretMimeData(Cp1252::Decode(text)), QClipboard::Clipboard);
    }
    if (text != ClipboardBlank) {
        ClipboardTimer->SetEnabled(true);
        StatusProgress->show();
        // A further copy during a countdown starts it again from zero, giving the new field its
        // full time.
        StatusProgress->SetPosition(0);
    }
}

// Starting from position 0, ticks 1 to 100 move the bar to 100, and tick 101 blanks the clipboard,
// hides the bar and stops the timer.
void TMainForm::ClipboardTimerEvent(QObject*)
{
    if (StatusProgress->Position() < 100) {
        StatusProgress->StepIt();
        return;
    }
    BlankClipboard();
    StatusProgress->hide();
    ClipboardTimer->SetEnabled(false);
}

// The blank goes over the field copied last, and only while the clipboard still holds it: what the user has copied in
// another program since stays. While the window's own data is there, it is that field (each copy replaces it); a
// clipboard manager that has taken the field over holds its text, which is read back only then.
void TMainForm::BlankClipboard()
{
    if (FCopied.IsEmpty())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The cast gives null for another program's data as well as for an empty clipboard, so both go
    // on to the comparison of texts.
    bool holdsCopy = qobject_cast<const TSecretMimeData*>(clipboard->mimeData(QClipboard::Clipboard)) != nullptr;
    if (!holdsCopy) {
        QString now = clipboard->text(QClipboard::Clipboard);
        QString copied = Cp1252::Decode(FCopied);
        holdsCopy = now == copied;
        BurnString(now);
        BurnString(copied);
    }
    // Forgotten in either case: if something else is on the clipboard by now, the field needs no
    // blanking later. It also has to happen before the call below, which would otherwise find the
    // old field still remembered.
    FCopied.Clear();
    if (holdsCopy)
        CopyToClipboard(ClipboardBlank);
}

void TMainForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !FLocked || isMinimized() || !isVisible())
        return;
    // Restored from the task bar while locked (no notification area): that is the way to unlock.
    QTimer::singleShot(0, this, [this] {
        // The conditions are tested again because this runs from the event loop, by when the
        // window may have been unlocked, hidden or minimised once more.
        Guarded([this] {
            if (FLocked && !isMinimized() && isVisible())
                ChangeWindowClick(this);
        });
    });
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // The table view's own copy key would put the cell's shown text on the clipboard unmarked and never blank it, and
    // the mask for a password: the key copies the field of the cell as that field's button does.
    if (watched == ListView && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        // The key is swallowed even while locked, so the view's own copying does not get it in
        // either state.
        if (!FLocked)
            Guarded([this] { CopyCurrentField(); });
        return true;
    }
    // Below this point the events lead to handlers that change entries, so while locked they go no
    // further than the base class.
    if (FLocked)
        return QWidget::eventFilter(watched, event);
    if (watched == ListView && event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Holding a key down can deliver repeated releases; ignoring those makes a held Delete
        // remove one entry instead of one after another.
        if (!key->isAutoRepeat())
            Guarded([this, code = key->key()] { ListViewKeyUp(ListView, code); });
    }
    // The edit dialogs run before the event is passed on, and the view then still handles the
    // double click in its own way.
    if (watched == ListView->viewport() && event->type() == QEvent::MouseButtonDblClick)
        Guarded([this] { EditClick(ListView); });
    return QWidget::eventFilter(watched, event);
}
