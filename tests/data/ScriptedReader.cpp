// A reader library that plays a script, for the tests of the card component: what the opening call answers, what
// each command replies (bytes, result, the length it claims), also from a given command on, the error text, and a log
// of every command it got. Tests reach the script through the Script* functions of the loaded module. Broken answers
// are the point: lengths beyond the buffer, error texts of any length, replies that are no numbers.
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct TAnswer {
    std::string Bytes;
    int32_t Result = 0;
    int32_t ClaimedLength = INT32_MIN; // INT32_MIN: the true length
};

// An answer that a command takes once the library got a command that starts with the trigger.
struct TLaterAnswer {
    std::string Trigger;
    std::string Command;
    TAnswer Answer;
};

struct TScript {
    int32_t OpenResult = 0;
    int32_t OpenHandle = 7;
    std::map<std::string, TAnswer> Answers;
    std::vector<TLaterAnswer> LaterAnswers;
    TAnswer ErrorText{"The scripted library failed", 0, INT32_MIN};
    std::string Log;
};

TScript& Script()
{
    static TScript script;
    return script;
}

} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void ScriptReset()
{
    Script() = TScript();
}

EXPORT void ScriptOpen(int32_t result, int32_t handle)
{
    Script().OpenResult = result;
    Script().OpenHandle = handle;
}

EXPORT void ScriptAnswer(const char* command, const char* bytes, int32_t length, int32_t result, int32_t claimed)
{
    Script().Answers[command] = {std::string(bytes, static_cast<std::size_t>(length)), result, claimed};
}

EXPORT void ScriptAnswerAfter(const char* trigger, const char* command, const char* bytes, int32_t length,
                              int32_t result, int32_t claimed)
{
    Script().LaterAnswers.push_back(
        {trigger, command, {std::string(bytes, static_cast<std::size_t>(length)), result, claimed}});
}

EXPORT void ScriptErrorText(const char* bytes, int32_t length, int32_t claimed)
{
    Script().ErrorText = {std::string(bytes, static_cast<std::size_t>(length)), 0, claimed};
}

EXPORT const char* ScriptLog()
{
    return Script().Log.c_str();
}

EXPORT int32_t SCardComand(int32_t* client, const char* command, int32_t* commandLength, const void*, int32_t*,
                           void* output, int32_t* outputLength)
{
    const std::string text(command ? command : "", command ? static_cast<std::size_t>(*commandLength) : 0);
    if (text.empty()) {
        *client = Script().OpenHandle;
        return Script().OpenResult;
    }
    Script().Log += text + "\n";
    const bool errorText = text == "System,Info,ErrText,";
    const auto found = Script().Answers.find(text);
    const TAnswer answer = errorText ? Script().ErrorText : found == Script().Answers.end() ? TAnswer{} : found->second;
    const int32_t offered = outputLength ? *outputLength : 0;
    const auto copied = static_cast<int32_t>(std::min<std::size_t>(answer.Bytes.size(), offered > 0 ? offered : 0));
    if (output && copied > 0)
        std::memcpy(output, answer.Bytes.data(), static_cast<std::size_t>(copied));
    if (outputLength)
        *outputLength = answer.ClaimedLength != INT32_MIN ? answer.ClaimedLength : copied;
    std::erase_if(Script().LaterAnswers, [&text](const TLaterAnswer& later) {
        if (text.rfind(later.Trigger, 0) != 0)
            return false;
        Script().Answers[later.Command] = later.Answer;
        return true;
    });
    return answer.Result;
}
