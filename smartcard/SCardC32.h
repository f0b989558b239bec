#pragma once

#include "Messages.h"
#include "ReaderProtocol.h"
#include "StringList.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>

class TMenuItem;
class TPopupMenu;

// The chip card component: finds and loads the reader library SCARD32.DLL, opens a client, registers a hidden window
// for the library's notifications and turns them into card events; runs the library's text commands, raising its
// error texts; reads its information lists; and fills the reader selection menu.
class TSmartCard : public QObject {
    Q_OBJECT

public:
    using TCardEvent = std::function<void(QObject* sender, int deviceIndex)>;
    using TCardLockEvent = std::function<void(QObject* sender, int deviceIndex, int taskIndex)>;
    using TSearchEvent = std::function<void(QObject* sender, int port, int progress)>;
    using TProgressEvent = std::function<void(QObject* sender, int deviceIndex, int progress)>;
    using TNotifyEvent = std::function<void(QObject* sender)>;

    static constexpr UINT WM_SCARDNOTIFY = ReaderProtocol::NotifyMessage;
    static_assert(WM_SCARDNOTIFY == WM_USER + 110);
    static const char* const LibraryName;

    explicit TSmartCard(QObject* owner = nullptr);
    ~TSmartCard() override;

    bool Active() const { return FActive; }
    void SetActive(bool value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value) { FEnabled = value; }
    bool AutoUnlock() const { return FAutoUnlock; }
    void SetAutoUnlock(bool value) { FAutoUnlock = value; }

    // Each read sends the list's command again and refills the list.
    TStringList& CardInfo();
    TStringList& DeviceInfo();
    TStringList& DeviceList();
    TStringList& TaskList();

    // Sends a command with optional input and output; returns the reply's length as the library reports it, within
    // the buffer offered. A library error is raised with the library's own text.
    int ExecCommand(const QByteArray& command, const void* input, int inputLength, void* output, int outputSize);
    void ExecCommandStr(const QByteArray& command, const QByteArray& input, QByteArray& reply);
    void ReadInfoList(const QByteArray& command, TStringList* list);
    [[noreturn]] void RaiseCardError(const QString& message);

    TPopupMenu* ConfigPopupMenu() const { return FConfigPopupMenu; }
    void SetConfigPopupMenu(TPopupMenu* menu);
    TMenuItem* ConfigMenuItem() const { return FConfigMenuItem; }
    void SetConfigMenuItem(TMenuItem* item);
    int ConfigMaxPort() const { return FConfigMaxPort; }
    void SetConfigMaxPort(int value);
    void BuildConfigMenu();
    void ClearConfigMenu();
    void UpdateConfigChecks(QObject* sender);
    void ConfigItemClick(QObject* sender);

    HWND WindowHandle() const { return FWindowHandle; }

    TCardEvent OnCardDetect, OnCardValid, OnCardInvalid, OnCardWait, OnCardActive, OnDeviceError;
    TSearchEvent OnDeviceSearch;
    TNotifyEvent OnTaskListChange, OnDeviceListChange, OnCardInfoChange;
    TCardLockEvent OnCardLock;
    TProgressEvent OnProgress;

private:
    using TCommandProc = std::int32_t (*)(std::int32_t* client, const char* command, std::int32_t* commandLength,
                                          const void* input, std::int32_t* inputLength, void* output,
                                          std::int32_t* outputLength);
    void Activate();
    void OpenLibrary();
    void Deactivate();
    void AllocateWindow();
    void WndProc(TMessage& message);
    void Notify(WPARAM code, LPARAM lParam);
    void Send(const QByteArray& command) { ExecCommand(command, nullptr, 0, nullptr, 0); }
    void AddConfigItem(const QByteArray& caption, int tag, bool clickable);
    void DropConfigItem(TMenuItem* items);

    TCommandProc FCommandProc = nullptr;
    TPopupMenu* FConfigPopupMenu = nullptr;
    TMenuItem* FConfigMenuItem = nullptr;
    int FConfigMaxPort = 4;
    std::uintptr_t FLibHandle = 0;
    std::int32_t FClientHandle = 0;
    bool FEnabled = true;
    bool FActive = false;
    int FDeviceIndex = -1;
    HWND FWindowHandle = 0;
    bool FAutoUnlock = false;
    TStringList FCardInfo, FTaskList, FDeviceList, FDeviceInfo;
    bool FBuildingMenu = false;
};
