// The card component's reading of what the reader library answers, against a library that answers as the input
// tells: the reply bytes of each command, its result, the length it claims (also beyond the buffer, or negative),
// and the error text.
//
// Properties: an information list holds the reply's lines as the list format has them (a line ends at CR, LF is
// dropped, other bytes below 32 are written #XX, a line keeps at most 255 characters), and the MemSize lookup finds
// the value of the first line of that name; a failed command raises the library's error text (within its buffer, up
// to a zero byte) and leaves the list as it was; a short reply is the bytes the library wrote, within its buffer and
// the length it claims; the reader menu lists the device lines, and its check marks follow the reader index and mode;
// an activation whose first commands fail raises the error, leaves the component inactive and can be tried again.
// The string list's own reading of a text by lines reads its text back to the same lines.
#include "Cp1252.h"
#include "Exception.h"
#include "FuzzSupport.h"
#include "Menus.h"
#include "SCardC32.h"
#include "SysUtils.h"

#include <QApplication>
#include <QFile>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>

namespace {

// The controls of the scripted library (tests/data/ScriptedReader.cpp), which lies next to this program as
// SCARD32.DLL, where the component looks first.
struct TScript {
    void (*Reset)() = nullptr;
    void (*Answer)(const char*, const char*, std::int32_t, std::int32_t, std::int32_t) = nullptr;
    void (*ErrorText)(const char*, std::int32_t, std::int32_t) = nullptr;
};
TScript Script;

constexpr std::int32_t TrueLength = INT32_MIN;
constexpr int InfoListSize = 32768;
constexpr int ReplySize = 255;
constexpr int ErrorTextSize = 254;
constexpr int MaxPort = 4;

// One scripted answer: the bytes the library writes (within the buffer it is offered), its result and the length it
// reports.
struct TAnswer {
    QByteArray Bytes;
    std::int32_t Result = 0;
    std::int32_t Claimed = TrueLength;

    bool Fails() const { return Result > 0; }

    std::int32_t Reported(int size) const
    {
        return Claimed == TrueLength ? static_cast<std::int32_t>(std::min<qsizetype>(Bytes.size(), size)) : Claimed;
    }
    // What the zero-filled buffer of that size holds after the call, as far as the given length goes.
    QByteArray Buffer(int size, std::int32_t length) const
    {
        const qsizetype count = std::clamp<qsizetype>(length, 0, size);
        const QByteArray written = Bytes.left(count);
        return written + QByteArray(count - written.size(), '\0');
    }
    // What a caller gets: the buffer, as far as the reported length goes within it.
    QByteArray Received(int size) const { return Buffer(size, Reported(size)); }
    // The error text: the length taken modulo 256, the text ending at a zero byte.
    QString ErrorMessage() const
    {
        const QByteArray text = Buffer(ErrorTextSize, Reported(ErrorTextSize) % 256);
        const qsizetype zero = text.indexOf('\0');
        return Cp1252::Decode(zero < 0 ? text : text.left(zero));
    }
};

TAnswer TakeAnswer(TFuzzInput& input, bool longReply)
{
    TAnswer answer;
    const unsigned char flags = input.Byte();
    if (flags & 1)
        answer.Result = 1 + input.Byte();
    else if (flags & 2)
        answer.Result = -input.Byte();
    // A length claimed apart from the bytes written: mostly -512 to 511 (beyond a short reply's buffer, and negative);
    // sometimes beyond the list buffer, which makes the component read all of it and the run slow.
    if (flags & 4)
        answer.Claimed = static_cast<std::int16_t>(input.Byte() | input.Byte() << 8) / 64;
    if ((flags & 0xF8) == 0xF8)
        answer.Claimed = (flags & 4) ? INT32_MAX - input.Byte() : InfoListSize + input.Byte();
    const qsizetype length = longReply ? (input.Byte() | input.Byte() << 8) % 600 : input.Byte();
    answer.Bytes = input.Bytes(length);
    return answer;
}

void Tell(const char* command, const TAnswer& answer)
{
    Script.Answer(command, answer.Bytes.constData(), static_cast<std::int32_t>(answer.Bytes.size()), answer.Result,
                  answer.Claimed);
}

// The list format, byte by byte.
QByteArrayList InfoLines(const QByteArray& reply)
{
    QByteArrayList lines;
    QByteArray line;
    const auto append = [&line](char c) {
        if (line.size() < 255)
            line.append(c);
    };
    for (char c : reply) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 13) {
            lines.append(std::exchange(line, QByteArray()));
        } else if (byte < 32 && byte != 10) {
            append('#');
            append("0123456789ABCDEF"[byte >> 4]);
            append("0123456789ABCDEF"[byte & 15]);
        } else if (byte != 10) {
            append(c);
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

QByteArrayList LinesOf(const TStringList& list)
{
    QByteArrayList lines;
    for (qsizetype i = 0; i < list.Count(); ++i)
        lines.append(list.Strings(i));
    return lines;
}

// The value of the first line whose name (before its first "=") is MemSize in any case, or empty.
QByteArray MemSize(const QByteArrayList& lines)
{
    for (const QByteArray& line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (equals >= 0 && line.left(equals).toLower() == "memsize")
            return line.mid(equals + 1);
    }
    return {};
}

void ReadsTheList(TSmartCard& card, TStringList& (TSmartCard::*read)(), const TAnswer& answer, const TAnswer& errorText,
                  TStringList& list)
{
    const QByteArrayList before = LinesOf(list);
    try {
        TStringList& result = (card.*read)();
        FUZZ_CHECK(!answer.Fails());
        FUZZ_CHECK(&result == &list);
        const QByteArrayList lines = InfoLines(answer.Received(InfoListSize));
        FUZZ_CHECK(LinesOf(list) == lines);
        FUZZ_CHECK(list.Values("MemSize") == MemSize(lines));
    } catch (const Exception& error) {
        FUZZ_CHECK(answer.Fails());
        FUZZ_CHECK(error.Message() == errorText.ErrorMessage());
        FUZZ_CHECK(LinesOf(list) == before);
    }
}

// The memory size as the window reads it: a number, or an error that says so.
void MemSizeReads(const QByteArray& value)
{
    try {
        const int size = StrToInt(value);
        FUZZ_CHECK(StrToInt(IntToStr(size)) == size);
        bool plain = false;
        const int decimal = value.toInt(&plain, 10);
        FUZZ_CHECK(!plain || value.isEmpty() || !std::isdigit(static_cast<unsigned char>(value.front())) ||
                   decimal == size);
    } catch (const EConvertError& error) {
        FUZZ_CHECK(error.Message().contains(Cp1252::Decode(value)));
    }
}

// A text's lines, ended by CR LF, LF or CR; a last line without an end counts.
QByteArrayList TextLines(const QByteArray& text)
{
    QByteArrayList lines;
    QByteArray line;
    bool open = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.append(std::exchange(line, QByteArray()));
            open = false;
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line.append(text[i]);
            open = true;
        }
    }
    if (open)
        lines.append(line);
    return lines;
}

// A string list filled from a text holds its lines, and its own text reads back to the same lines.
void StringListReadsBack(const QByteArray& text)
{
    TStringList list;
    list.SetText(text);
    FUZZ_CHECK(LinesOf(list) == TextLines(text));
    TStringList again;
    again.SetText(list.Text());
    FUZZ_CHECK(LinesOf(again) == LinesOf(list));
    FUZZ_CHECK(list.Values("MemSize") == MemSize(LinesOf(list)));
}

// Which tag the reader menu checks, as the index and mode replies tell it.
int CheckedTag(const TAnswer& index, const TAnswer& mode)
{
    int deviceIndex = -1;
    if (!index.Fails()) {
        try {
            deviceIndex = StrToInt(index.Received(ReplySize));
        } catch (const EConvertError&) {
        }
    }
    int tag = deviceIndex + 1;
    if (tag == 0)
        tag = -100;
    return mode.Received(ReplySize) == "auto" ? 0 : tag;
}

void ReaderMenuFollows(TSmartCard& card, TPopupMenu& menu, const QByteArrayList& devices, const TAnswer& index,
                       const TAnswer& mode, const TAnswer& errorText)
{
    card.BuildConfigMenu();
    const TMenuItem* items = menu.Items();
    FUZZ_CHECK(items->Count() == MaxPort + 3 + devices.size());
    for (qsizetype i = 0; i < devices.size(); ++i)
        FUZZ_CHECK(items->Items(MaxPort + 3 + i)->Caption() == devices[i]);

    try {
        card.UpdateConfigChecks(&menu);
        FUZZ_CHECK(!mode.Fails());
    } catch (const Exception& error) {
        FUZZ_CHECK(mode.Fails());
        FUZZ_CHECK(error.Message() == errorText.ErrorMessage());
        return;
    }
    const int tag = CheckedTag(index, mode);
    for (qsizetype i = 0; i < items->Count(); ++i)
        FUZZ_CHECK(items->Items(i)->Checked() == (items->Items(i)->Tag() == tag));
}

// An activation whose first commands fail raises the library's error, leaves the component inactive, sends nothing
// more, and can be tried again.
void ActivationFails(TSmartCard& card, unsigned char how, const TAnswer& errorText)
{
    const QByteArray failing = (how & 2) ? QByteArray("Device,List,")
                                         : "System,AddHWndMsg," + QByteArray::number(quint64(card.WindowHandle())) +
                                               "," + QByteArray::number(TSmartCard::WM_SCARDNOTIFY);
    TAnswer failure;
    failure.Result = 1 + (how >> 2);
    Tell(failing.constData(), failure);
    try {
        card.SetActive(true);
        FUZZ_CHECK(!"the activation went through");
    } catch (const Exception& error) {
        FUZZ_CHECK(error.Message() == errorText.ErrorMessage());
    }
    FUZZ_CHECK(!card.Active());
    try {
        card.CardInfo();
        FUZZ_CHECK(!"a command went through while inactive");
    } catch (const Exception& error) {
        FUZZ_CHECK(error.Message() == QStringLiteral("SmartCard component not activated"));
    }
    Script.Reset();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Lives to the end of the process, never destroyed: the exit handlers run after Qt's own are gone.
    static int applicationArgc = 1;
    static char* applicationArgv[] = {(*argv)[0], nullptr};
    (void)argc;
    new QApplication(applicationArgc, applicationArgv);
    const QByteArray library =
        QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/SCARD32.DLL"));
    // Kept loaded for the whole run, so that what the script is told stays between the components' activations.
    void* module = ::dlopen(library.constData(), RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "the scripted reader library is not at %s\n", library.constData());
        std::abort();
    }
    Script.Reset = reinterpret_cast<void (*)()>(::dlsym(module, "ScriptReset"));
    Script.Answer = reinterpret_cast<decltype(Script.Answer)>(::dlsym(module, "ScriptAnswer"));
    Script.ErrorText = reinterpret_cast<decltype(Script.ErrorText)>(::dlsym(module, "ScriptErrorText"));
    FUZZ_CHECK(Script.Reset && Script.Answer && Script.ErrorText);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TFuzzInput input(data, size);
    Script.Reset();
    TAnswer errorText;
    errorText.Bytes = input.Part();
    if (input.Byte() & 1)
        errorText.Claimed = static_cast<std::int8_t>(input.Byte()) * 3;
    const auto tellErrorText = [&errorText] {
        Script.ErrorText(errorText.Bytes.constData(), static_cast<std::int32_t>(errorText.Bytes.size()),
                         errorText.Claimed);
    };
    tellErrorText();

    TPopupMenu menu;
    // A new component for every input: the reader menu's detached items stay with the component that made them.
    TSmartCard card;
    card.SetConfigPopupMenu(&menu);
    const unsigned char activation = input.Byte();
    if (activation & 1)
        ActivationFails(card, activation, errorText);
    tellErrorText();
    card.SetActive(true);
    FUZZ_CHECK(card.Active());

    using TRead = TStringList& (TSmartCard::*)();
    const std::pair<const char*, TRead> lists[] = {{"Card,Info,", &TSmartCard::CardInfo},
                                                   {"Device,Info,", &TSmartCard::DeviceInfo},
                                                   {"Device,List,", &TSmartCard::DeviceList},
                                                   {"System,TaskList,", &TSmartCard::TaskList}};
    // Each property returns the same list every time; the library answers nothing so far.
    TStringList* objects[4];
    for (int i = 0; i < 4; ++i) {
        objects[i] = &(card.*lists[i].second)();
        FUZZ_CHECK(objects[i]->Count() == 0);
    }

    // Two answers for each list: a second read replaces the lines of the first, or keeps them when it fails.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) {
            const TAnswer answer = TakeAnswer(input, true);
            Tell(lists[i].first, answer);
            ReadsTheList(card, lists[i].second, answer, errorText, *objects[i]);
            if (round == 0 && i == 0)
                StringListReadsBack(answer.Bytes);
        }
    }
    MemSizeReads(objects[0]->Values("MemSize"));

    const TAnswer index = TakeAnswer(input, false);
    Tell("Device,Info,Index,", index);
    const TAnswer mode = TakeAnswer(input, false);
    Tell("Device,Info,Mode,", mode);
    QByteArray reply = "left over";
    try {
        card.ExecCommandStr("Device,Info,Index,", input.Part(), reply);
        FUZZ_CHECK(!index.Fails());
        FUZZ_CHECK(reply == index.Received(ReplySize));
    } catch (const Exception& error) {
        FUZZ_CHECK(index.Fails());
        FUZZ_CHECK(error.Message() == errorText.ErrorMessage());
    }

    ReaderMenuFollows(card, menu, LinesOf(*objects[2]), index, mode, errorText);
    return 0;
}
