#pragma once
// The handlers of OAuth clients and their tokens, the authorize proxy, certificates and
// organisation keys.
#include "dashboard/keys/api/common.hpp"

namespace orv::dashboard::keys::api {

// OAuth clients of one API.
void GetAppList(APIContext& ctx);
void CreateNewClientApp(APIContext& ctx);
void GetAppDetail(APIContext& ctx);
void UpdateApp(APIContext& ctx);
void DeleteApp(APIContext& ctx);

// Their tokens.
void GetAppTokens(APIContext& ctx);
void GetAllAppTokens(APIContext& ctx);
void RevokeToken(APIContext& ctx);
void RevokeAllTokens(APIContext& ctx);
void AuthorizeUser(APIContext& ctx);

// Certificates.
void GetCertificateList(APIContext& ctx);
void GetCertificateDetailedList(APIContext& ctx);
void CreateCertificate(APIContext& ctx);
void GetCertificate(APIContext& ctx);
void DeleteCertificate(APIContext& ctx);
void GetCertificateDependencies(APIContext& ctx);
void DeleteCertificateDependencies(APIContext& ctx);

// Organisation keys (admin API).
void CreateOrgKey(AdminContext& ctx);
void GetOrgKey(AdminContext& ctx);
void DeleteOrgKey(AdminContext& ctx);
void UpdateOrgKey(AdminContext& ctx);
void GetAllOrgKeys(AdminContext& ctx);

}  // namespace orv::dashboard::keys::api
