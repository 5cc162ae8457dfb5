// Sending a saved file on: "/api/mail" hands the user's mail program a new message with the
// file attached, "/api/reveal" shows a saved file selected in its folder.
#pragma once
#include <string>

#include "api.h"

// Whether `path` names a file directly inside the output folder that is there: the page may
// hand on only what the host saved for it, never another file of the user's.
bool savedFile(const std::string& path);

// {to, subject, body, path}: gives {"attached": true} once the mail program took the message,
// else shows the file in its folder and gives {"attached": false}, so the page falls back to a
// mail link.
Result mailOp(const Request& req);
// {path}: shows the file selected in its folder.
Result revealOp(const Request& req);
