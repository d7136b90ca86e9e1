#pragma once
// Internal to src/server: how much of a request the bytes read so far hold, so
// that the event loop hands a worker only a request it can answer without
// waiting for the client.
#include <cstddef>
#include <string_view>

namespace tavlo::server {

enum class HeadState {
  Incomplete,  // more bytes are needed
  Ready,       // a worker can take it
  TooLarge,    // the head passed its bound before it ended
};

// Carried between calls on the same growing bytes, so that a head that
// trickles in is searched once, not once per byte.
struct HeadScan {
  size_t searched = 0;  // bytes searched for the end of the head
  size_t head_end = 0;  // just past the blank line; 0 until it is found
  size_t ready_at = 0;  // bytes that make the request ready, once head_end is known
};

// A request is ready once its head has ended and, when it announces a body of
// at most max_body bytes by Content-Length, that body has arrived too. Larger
// bodies, chunked bodies and those behind "Expect: 100-continue" are read by
// the worker.
HeadState ScanRequest(std::string_view data, HeadScan& scan, size_t max_head, size_t max_body);

// The method and the path (the target up to its query) of the request line;
// false when the line does not read as one. The path is as it was sent, not
// decoded.
bool RequestTarget(std::string_view request, std::string_view& method, std::string_view& path);

}  // namespace tavlo::server
