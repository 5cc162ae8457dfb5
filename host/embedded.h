// The files of web/, carried inside the executable with their exact bytes.
#pragma once
#include <string_view>

namespace embedded {
extern const std::string_view main_html;
extern const std::string_view main_js;
extern const std::string_view main_docs_js;
extern const std::string_view main_editor_js;
extern const std::string_view main_clients_js;
extern const std::string_view main_prices_js;
extern const std::string_view main_biz_js;
extern const std::string_view main_backup_js;
extern const std::string_view main_word_js;
extern const std::string_view main_csv_js;
extern const std::string_view main_daily_js;
extern const std::string_view main_send_js;
extern const std::string_view main_balances_js;
extern const std::string_view main_import_js;
extern const std::string_view main_chart_js;
extern const std::string_view main_archive_js;
extern const std::string_view main_start_js;
extern const std::string_view merge_js;
extern const std::string_view kit_html;
extern const std::string_view base_html;
extern const std::string_view base_css;
extern const std::string_view base_js;
extern const std::string_view core_js;
extern const std::string_view qrcode_js;
extern const std::string_view balances_js;
extern const std::string_view import_read_js;
extern const std::string_view emblem_png;
extern const std::string_view logo_png;
}  // namespace embedded
