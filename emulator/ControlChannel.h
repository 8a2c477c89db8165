/*
 * The control socket's message format, shared by the running emulator and
 * `tavrix-token-emulator ctl`: a request is a list of words, a reply an exit
 * code and a text. Words and texts are length-prefixed (32-bit little
 * endian), so names with spaces and PINs travel unchanged.
 */
#ifndef TAVRIX_EMULATOR_CONTROLCHANNEL_H
#define TAVRIX_EMULATOR_CONTROLCHANNEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace TavrixEmu {

class ControlChannel {
public:
    enum : uint32_t { MaxWords = 16, MaxWord = 4096 };

    static std::vector<uint8_t> encodeRequest(const std::vector<std::string>& words);
    static bool decodeRequest(const uint8_t* data, size_t size, std::vector<std::string>& words, size_t& used);

    // Reads one request from a connected socket (with a time limit), or
    // sends one reply; used by the server side.
    static bool readRequest(int fd, std::vector<std::string>& words);
    static bool writeReply(int fd, int code, const std::string& text);

    // Client side: sends `words` to the emulator listening on `path`.
    // False with `error` when no emulator answers there.
    static bool call(const std::string& path, const std::vector<std::string>& words, int& code, std::string& text,
                     std::string& error);
};

} // namespace TavrixEmu

#endif
