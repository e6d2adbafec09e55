# What the token steps (JWT, OpenID Connect, HTTP signatures, request signing) link.
set(ORV_AUTH_TOKEN_DEPS orv_gatewaylib_middleware orv_gatewaylib_session orv_gatewaylib_storage
    orv_gatewaylib_events orv_gatewaylib_request orv_gatewaylib_config orv_gatewaylib_certs
    orv_platform_oauthclient orv_lib_base64 orv_lib_secure orv_lib_percent orv_lib_utf8 orv_lib_log
    OpenSSL::Crypto)
