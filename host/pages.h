// Filling of page templates: shell pieces, model script, token, pictures and job data.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// `data` is a job's stored JSON text; `parts` a job's parts. Reads the profile and token.
std::string fillPage(std::string_view tmpl, const std::optional<std::string>& data,
                     const std::optional<std::vector<std::string>>& parts);

// "data:" + type + ";base64," + standard padded Base64 of `bytes`.
std::string dataURI(std::string_view type, std::string_view bytes);

// JSON text that cannot end a script element: "<", U+2028 and U+2029 as \u escapes.
std::string scriptJSON(std::string_view json);

// The maker's badge: a footer linking to the site, with the emblem placeholder inside.
std::string badge();
