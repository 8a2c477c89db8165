#ifndef TAVRIX_FUZZ_REPLY_TRANSPORT_H
#define TAVRIX_FUZZ_REPLY_TRANSPORT_H

#include <cstddef>
#include <cstdint>

// The token's side of the protocol library for the fuzz targets of token
// replies: an in-memory transport table whose receives hand out the input,
// one reply after the other, as a token would have sent them.
//
// Input: the number of the exchange to refuse (0xFF: none), the token
// status the refusal carries, then the reply bytes. Challenges are answered
// with a fixed nonce and status polls with "done", without taking input;
// every other receive takes as many bytes as it asks for, and past the end
// of the input reads 0xFF bytes (free record slots, a wrong reply type).
// Sends and receives count as exchanges; the refused one ends in a check
// condition, as a token refuses a command (with any status but success).
class ReplyTransport
{
public:
    // Makes it the protocol library's transport, slot 0 its token. Once per
    // process, before the first input.
    static void install();
    // Serves `data` from now on.
    static void start(const uint8_t* data, size_t size);
};

#endif
