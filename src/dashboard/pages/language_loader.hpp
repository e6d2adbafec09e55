#pragma once
// GET /api/language: the web client's translation file for the value "lang", from
// <home_dir>/lang/ or else <home_dir>/webclient/lang/ ("." when home_dir is empty).
#include "dashboard/web/context.hpp"

namespace orv::dashboard::pages {

using web::APIContext;

void LanguageLoader(APIContext& ctx);

}  // namespace orv::dashboard::pages
