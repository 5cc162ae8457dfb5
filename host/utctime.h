// Times written for people and readers alike: UTC, whole seconds.
#pragma once
#include <chrono>
#include <string>

// `t` as W3CDTF in UTC, whole seconds: 2024-05-01T09:30:00Z.
std::string utcStamp(std::chrono::system_clock::time_point t);
