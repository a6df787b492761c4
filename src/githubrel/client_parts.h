#pragma once
// Pieces shared by the release check and the download.

#include <chrono>

#include "githubrel/githubrel.h"
#include "http/http.h"

namespace githubrel {

inline constexpr char kUserAgent[] = "NimbarClient-win7";

// The options behind newClient, for callers that keep the client on the heap.
http::Options clientOptions(std::chrono::milliseconds timeout, const Rules& rules);

}  // namespace githubrel
