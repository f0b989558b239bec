#include "SCardC32.h"

#include "Cp1252.h"
#include "Exception.h"
#include "Guard.h"
#include "Menus.h"
#include "Modules.h"
#include "OnExit.h"
#include "SysUtils.h"
#include "WaitCursor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <array>

const char* const TSmartCard::LibraryName = "SCARD32.DLL";

namespace {

constexpr int InfoListSize = 32768;
constexpr int ReplySize = 255;
constexpr int ErrorTextSize = 254;
constexpr qsizetype MaxLine = 255;

const QString DownloadLine = QStringLiteral("\r\nGet the latest reader library from the vendor of your card terminal.");

// Where the library may lie: under its bare name in the current folder, then in the program's, the Windows and the
// system folder.
bool LibraryFound()
{
    const QString name = QString::fromLatin1(TSmartCard::LibraryName);
    if (QFileInfo(name).isFile())
        return true;
    std::array<char, 4096> folder{};
    QStringList folders{QCoreApplication::applicationDirPath()};
    if (GetWindowsDirectoryA(folder.data(), folder.size()) < folder.size())
        folders.append(QFile::decodeName(folder.data()));
    if (GetSystemDirectoryA(folder.data(), folder.size()) < folder.size())
        folders.append(QFile::decodeName(folder.data()));
    for (const QString& path : folders) {
        if (QFileInfo(QDir(path).filePath(name)).isFile())
            return true;
    }
    return false;
}

} // namespace

TSmartCard::TSmartCard(QObject* owner)
    : QObject(owner)
{
    AllocateWindow();
}

void TSmartCard::AllocateWindow()
{
    FWindowHandle = AllocateHWnd([this](TMessage& message) { WndProc(message); });
}

TSmartCard::~TSmartCard()
{
    try {
        SetActive(false);
    } catch (...) {
    }
    DeallocateHWnd(FWindowHandle);
}

void TSmartCard::SetActive(bool value)
{
    if (value == FActive)
        return;
    TWaitCursor waitCursor;
    if (value)
        Activate();
    else
        Deactivate();
}

namespace {

// Answers of the library loading below 32 are error codes, not libraries; 2 is the one for a file that is not there.
constexpr std::uintptr_t FirstLibraryHandle = 32;
constexpr std::uintptr_t LibraryNotFound = 2;

} // namespace

// Loads the library and opens a client; a failure leaves no library loaded.
void TSmartCard::OpenLibrary()
{
    if (FLibHandle > 0)
        FreeLibrary(FLibHandle);
    FLibHandle = LibraryNotFound;
    if (LibraryFound())
        FLibHandle = LoadLibraryA(LibraryName);
    if (FLibHandle < FirstLibraryHandle) {
        const auto code = FLibHandle;
        FLibHandle = 0;
        throw Exception(QStringLiteral("Invalid/missing SmartCard library %1 (Error code %2)")
                            .arg(QString::fromLatin1(LibraryName))
                            .arg(code) +
                        DownloadLine);
    }
    FCommandProc = reinterpret_cast<TCommandProc>(GetProcAddress(FLibHandle, "SCardComand"));
    if (!FCommandProc) {
        FreeLibrary(FLibHandle);
        FLibHandle = 0;
        throw Exception(
            QStringLiteral("Invalid SmartCard library %1 (version mismatch)").arg(QString::fromLatin1(LibraryName)) +
            DownloadLine);
    }
    FClientHandle = 0;
    std::int32_t handle = -1;
    std::int32_t zero[3] = {0, 0, 0};
    const std::int32_t result = FCommandProc(&handle, nullptr, &zero[0], nullptr, &zero[1], nullptr, &zero[2]);
    if (result > 0 || handle <= 0) {
        FreeLibrary(FLibHandle);
        FLibHandle = 0;
        FCommandProc = nullptr;
        const QString hex = QString::number(static_cast<std::uint32_t>(result), 16).toUpper();
        throw Exception(QStringLiteral("Cannot access SmartCard Server: ") + hex.rightJustified(4, u'0'));
    }
    FClientHandle = handle;
}

void TSmartCard::Activate()
{
    OpenLibrary();
    FActive = true;
    try {
        Send("System,AddHWndMsg," + QByteArray::number(quint64(FWindowHandle)) + "," +
             QByteArray::number(WM_SCARDNOTIFY));
        DeviceList();
        BuildConfigMenu();
    } catch (...) {
        // A half-done activation is undone whole, so that it can be tried again: the client is closed, the library
        // freed, and what the library already posted to the window is dropped with the window, which a fresh one
        // replaces.
        Deactivate();
        DeallocateHWnd(FWindowHandle);
        AllocateWindow();
        throw;
    }
}

void TSmartCard::Deactivate()
{
    try {
        Send("System,DelHWnd," + QByteArray::number(quint64(FWindowHandle)));
    } catch (...) {
    }
    try {
        Send("System,Destroy,");
    } catch (...) {
    }
    FreeLibrary(FLibHandle);
    FLibHandle = 0;
    FCommandProc = nullptr;
    FActive = false;
}

// ---- commands and lists

int TSmartCard::ExecCommand(const QByteArray& command, const void* input, int inputLength, void* output, int outputSize)
{
    std::int32_t outputLength = outputSize;
    if (!FActive)
        RaiseCardError(QStringLiteral("SmartCard component not activated"));
    std::int32_t commandLength = static_cast<std::int32_t>(command.size());
    std::int32_t inLength = inputLength;
    const std::int32_t result = FCommandProc(&FClientHandle, command.isEmpty() ? nullptr : command.constData(),
                                             &commandLength, input, &inLength, output, &outputLength);
    if (result <= 0) {
        // A library that reports more than it was offered is not believed beyond the buffer.
        return std::clamp(outputLength, 0, std::max(outputSize, 0));
    }
    std::array<char, ReplySize + 1> errorText{};
    std::int32_t errorLength = ErrorTextSize;
    std::int32_t queryLength = 20;
    std::int32_t noInput = 0;
    FCommandProc(&FClientHandle, "System,Info,ErrText,", &queryLength, nullptr, &noInput, errorText.data(),
                 &errorLength);
    // The text is what the library claims to have written, within the buffer, and ends at a zero byte.
    const int length = std::clamp(errorLength % 256, 0, ErrorTextSize);
    const QByteArrayView text(errorText.data(), length);
    RaiseCardError(Cp1252::Decode(text.first(text.indexOf('\0') < 0 ? length : text.indexOf('\0'))));
}

void TSmartCard::ExecCommandStr(const QByteArray& command, const QByteArray& input, QByteArray& reply)
{
    std::array<char, ReplySize> buffer{};
    const int length = ExecCommand(command, input.isEmpty() ? nullptr : input.constData(),
                                   input.isEmpty() ? 0 : static_cast<int>(input.size()), buffer.data(), ReplySize);
    reply = QByteArray(buffer.data(), length % 256);
}

void TSmartCard::RaiseCardError(const QString& message)
{
    throw Exception(message);
}

void TSmartCard::ReadInfoList(const QByteArray& command, TStringList* list)
{
    if (!list)
        return;
    QByteArray buffer(InfoListSize, '\0');
    const int count = ExecCommand(command, nullptr, 0, buffer.data(), InfoListSize);
    list->Clear();
    // A line keeps its first MaxLine characters; a control byte is written #XX.
    QByteArray line;
    const auto append = [&line](char c) {
        if (line.size() < MaxLine)
            line.append(c);
    };
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(buffer[i]);
        if (byte == '\r') {
            list->Add(line);
            line.clear();
        } else if (byte == '\n') {
            continue;
        } else if (byte < 32) {
            append('#');
            append(Hex[byte >> 4]);
            append(Hex[byte & 15]);
        } else {
            append(static_cast<char>(byte));
        }
    }
    if (!line.isEmpty())
        list->Add(line);
}

TStringList& TSmartCard::CardInfo()
{
    ReadInfoList("Card,Info,", &FCardInfo);
    return FCardInfo;
}

TStringList& TSmartCard::DeviceInfo()
{
    ReadInfoList("Device,Info,", &FDeviceInfo);
    return FDeviceInfo;
}

TStringList& TSmartCard::DeviceList()
{
    ReadInfoList("Device,List,", &FDeviceList);
    return FDeviceList;
}

TStringList& TSmartCard::TaskList()
{
    ReadInfoList("System,TaskList,", &FTaskList);
    return FTaskList;
}

// ---- notifications

void TSmartCard::WndProc(TMessage& message)
{
    if (message.Msg != WM_SCARDNOTIFY) {
        message.Result = DefWindowProcA(FWindowHandle, message.Msg, message.WParam, message.LParam);
        return;
    }
    // Errors of the handlers, refreshes and commands go to the error box and no further.
    Guarded([&] { Notify(message.WParam, message.LParam); });
}

void TSmartCard::Notify(WPARAM code, LPARAM lParam)
{
    using namespace ReaderProtocol;
    if (!FEnabled) {
        if (code == CardActive)
            Send("Card,Unlock,");
        return;
    }
    const int device = SignedByte(lParam, 0);
    const auto card = [&](const TCardEvent& event) {
        if (event)
            event(this, device);
    };
    switch (code) {
    case DeviceError: card(OnDeviceError); break;
    case CardWaiting: card(OnCardWait); break;
    case CardDetected: card(OnCardDetect); break;
    case CardInvalid: card(OnCardInvalid); break;
    case CardValid: card(OnCardValid); break;
    case CardActive:
        if (!OnCardActive) {
            Send("Card,Unlock,");
            break;
        }
        try {
            OnCardActive(this, device);
        } catch (...) {
            if (FAutoUnlock)
                Send("Card,Unlock,");
            throw;
        }
        if (FAutoUnlock)
            Send("Card,Unlock,");
        break;
    case CardLocked:
        if (OnCardLock)
            OnCardLock(this, device, SignedByte(lParam, 16));
        break;
    case Progress:
        if (OnProgress)
            OnProgress(this, device, SignedByte(lParam, 16));
        break;
    case DeviceListChanged:
        DeviceList();
        BuildConfigMenu();
        if (OnDeviceListChange)
            OnDeviceListChange(this);
        break;
    case DeviceSearch:
        if (OnDeviceSearch)
            OnDeviceSearch(this, UnsignedByte(lParam, 16), UnsignedByte(lParam, 24));
        break;
    case TaskListChanged:
        TaskList();
        if (OnTaskListChange)
            OnTaskListChange(this);
        break;
    case CardInfoChanged:
        CardInfo();
        if (OnCardInfoChange)
            OnCardInfoChange(this);
        break;
    default: break;
    }
}

// ---- reader selection menu

void TSmartCard::SetConfigPopupMenu(TPopupMenu* menu)
{
    ClearConfigMenu();
    FConfigPopupMenu = menu;
    BuildConfigMenu();
}

void TSmartCard::SetConfigMenuItem(TMenuItem* item)
{
    ClearConfigMenu();
    FConfigMenuItem = item;
    BuildConfigMenu();
}

void TSmartCard::SetConfigMaxPort(int value)
{
    FConfigMaxPort = value;
    BuildConfigMenu();
}

void TSmartCard::BuildConfigMenu()
{
    if (FBuildingMenu)
        return;
    FBuildingMenu = true;
    const TOnExit building([this] { FBuildingMenu = false; });

    if (!FConfigPopupMenu && !FConfigMenuItem)
        return;
    if (FConfigPopupMenu) {
        FConfigPopupMenu->OnPopup = [this](QObject* sender) { UpdateConfigChecks(sender); };
        while (FConfigPopupMenu->Items()->Count() > 0)
            DropConfigItem(FConfigPopupMenu->Items());
    }
    if (FConfigMenuItem) {
        FConfigMenuItem->OnClick = [this](QObject* sender) { UpdateConfigChecks(sender); };
        while (FConfigMenuItem->Count() > 0)
            DropConfigItem(FConfigMenuItem);
    }
    for (int port = 1; port <= FConfigMaxPort; ++port)
        AddConfigItem("COM" + QByteArray::number(port), -port, true);
    AddConfigItem("-", 0, false);
    AddConfigItem("Autoselect", 0, true);
    if (FActive) {
        AddConfigItem("-", 0, false);
        for (qsizetype line = 0; line < FDeviceList.Count(); ++line)
            AddConfigItem(FDeviceList.Strings(line), static_cast<int>(line + 1), true);
    }
}

void TSmartCard::ClearConfigMenu()
{
    if (FBuildingMenu)
        return;
    if (FConfigMenuItem) {
        while (FConfigMenuItem->Count() > 0)
            DropConfigItem(FConfigMenuItem);
        FConfigMenuItem->OnClick = nullptr;
    }
    if (FConfigPopupMenu) {
        while (FConfigPopupMenu->Items()->Count() > 0)
            DropConfigItem(FConfigPopupMenu->Items());
        FConfigPopupMenu->OnPopup = nullptr;
    }
}

// Takes the first item out of the menu and lets it go once every handler has returned and no dialog is open: a click
// on it may still be showing an error box, and an open menu loses the entry then. The items of every list before would
// otherwise pile up with the card component.
void TSmartCard::DropConfigItem(TMenuItem* items)
{
    TMenuItem* item = items->Items(0);
    items->Delete(0);
    if (item->parent() == this)
        WhenHandlersReturn([item = QPointer<TMenuItem>(item)] { delete item.data(); });
}

void TSmartCard::AddConfigItem(const QByteArray& caption, int tag, bool clickable)
{
    const auto make = [&]() {
        auto* item = new TMenuItem(this);
        item->SetCaption(caption);
        item->SetTag(tag);
        if (clickable)
            item->OnClick = [this](QObject* sender) { ConfigItemClick(sender); };
        return item;
    };
    if (FConfigPopupMenu)
        FConfigPopupMenu->Items()->Add(make());
    if (FConfigMenuItem)
        FConfigMenuItem->Add(make());
}

void TSmartCard::UpdateConfigChecks(QObject*)
{
    QByteArray reply;
    try {
        ExecCommandStr("Device,Info,Index,", QByteArray(), reply);
        FDeviceIndex = StrToInt(reply);
    } catch (...) {
        FDeviceIndex = -1;
    }
    int checkTag = FDeviceIndex + 1;
    if (checkTag == 0)
        checkTag = -100;
    ExecCommandStr("Device,Info,Mode,", QByteArray(), reply);
    if (reply == "auto")
        checkTag = 0;
    if (FConfigMenuItem) {
        for (qsizetype i = 0; i < FConfigMenuItem->Count(); ++i)
            FConfigMenuItem->Items(i)->SetChecked(FConfigMenuItem->Items(i)->Tag() == checkTag);
    }
    if (FConfigPopupMenu) {
        TMenuItem* items = FConfigPopupMenu->Items();
        for (qsizetype i = 0; i < items->Count(); ++i)
            items->Items(i)->SetChecked(items->Items(i)->Tag() == checkTag);
    }
}

void TSmartCard::ConfigItemClick(QObject* sender)
{
    auto* item = qobject_cast<TMenuItem*>(sender);
    if (!item)
        return;
    item->SetEnabled(false);
    const TOnExit enableAgain([item] { item->SetEnabled(true); });
    QByteArray command;
    if (item->Tag() == 0)
        command = "Device,Select,-1";
    else if (item->Tag() < 0)
        command = "Device,SearchComPort," + QByteArray::number(-item->Tag());
    else
        command = "Device,Select," + QByteArray::number(item->Tag() - 1);
    QByteArray reply;
    ExecCommandStr(command, QByteArray(), reply);
}
