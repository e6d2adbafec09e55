// The embedded API-definition schema (JSON Schema draft 4) that the "api_definition" member of
// create and update bodies is checked against. It is compiled into the program, never read
// from disk.
#include "dashboard/apis/api/definition_schema.hpp"

namespace orv::dashboard::apis::api {

// The root lists its members and refuses others, so a new member of the API definition has to be
// added here before bodies may carry it. Nested objects have no such limit: an unknown member
// inside "proxy" passes. "auth", "name", "proxy" and "version_data" must be present, but presence
// is all that "required" asks: "proxy" may be null, while "name" must be a string. A null in place
// of the whole definition passes too, as the root allows it and the rules for members apply to
// objects only.
std::string_view APIDefinitionSchemaText() {
  // The raw literal needs no escapes for quotes or backslashes; it ends at the closing parenthesis
  // followed by the delimiter word and a quote, which the text itself must not contain. JSON has
  // no comments, so notes belong out here. Null is allowed where the type lists it: "tags": null
  // passes, "active": null does not. Once an object is given, its own required members count: a
  // "proxy" needs "target_url", and a version such as {"name": "v1"} fails for want of "expires",
  // while {"name": "v1", "expires": ""} passes.
  static constexpr std::string_view kText = R"schema(
{
  "$schema": "http://json-schema.org/draft-04/schema#",
  "id": "http://jsonschema.net",
  "type": [
    "object",
    "null"
  ],
  "additionalProperties": false,
  "properties": {
    "is_site": {
      "type": "boolean"
    },
    "enable_ip_whitelisting": {
      "type": "boolean"
    },
    "enable_ip_blacklisting": {
      "type": "boolean"
    },
    "enable_context_vars": {
      "type": "boolean"
    },
    "strip_auth_data": {
      "type": "boolean"
    },
    "do_not_track": {
      "type": "boolean"
    },
    "enable_jwt": {
      "type": "boolean"
    },
    "use_openid": {
      "type": "boolean"
    },
    "use_standard_auth": {
      "type": "boolean"
    },
    "use_go_plugin_auth": {
      "type": "boolean"
    },
    "enable_coprocess_auth": {
      "type": "boolean"
    },
    "jwt_skip_kid": {
      "type": "boolean"
    },
    "disable_rate_limit": {
      "type": "boolean"
    },
    "disable_quota": {
      "type": "boolean"
    },
    "jwt_disable_issued_at_validation": {
      "type": "boolean"
    },
    "jwt_disable_expires_at_validation": {
      "type": "boolean"
    },
    "jwt_disable_not_before_validation": {
      "type": "boolean"
    },
    "use_keyless": {
      "type": "boolean"
    },
    "use_basic_auth": {
      "type": "boolean"
    },
    "use_mutual_tls_auth": {
      "type": "boolean"
    },
    "enable_batch_request_support": {
      "type": "boolean"
    },
    "use_oauth2": {
      "type": "boolean"
    },
    "dont_set_quota_on_create": {
      "type": "boolean"
    },
    "enable_detailed_recording": {
      "type": "boolean"
    },
    "enable_signature_checking": {
      "type": "boolean"
    },
    "active": {
      "type": "boolean"
    },
    "internal": {
      "type": "boolean"
    },
    "enable_proxy_protocol": {
      "type": "boolean"
    },
    "check_host_against_uptime_tests": {
      "type": "boolean"
    },
    "expire_analytics_after": {
      "type": "number"
    },
    "jwt_issued_at_validation_skew": {
      "type": "number"
    },
    "jwt_expires_at_validation_skew": {
      "type": "number"
    },
    "jwt_not_before_validation_skew": {
      "type": "number"
    },
    "hmac_allowed_clock_skew": {
      "type": "number"
    },
    "session_lifetime": {
      "type": "number"
    },
    "listen_port": {
      "type": "number"
    },
    "id": {
      "type": "string"
    },
    "org_id": {
      "type": "string"
    },
    "api_id": {
      "type": "string"
    },
    "base_identity_provided_by": {
      "type": "string"
    },
    "custom_middleware_bundle": {
      "type": "string"
    },
    "jwt_policy_field_name": {
      "type": "string"
    },
    "jwt_signing_method": {
      "type": "string"
    },
    "jwt_source": {
      "type": "string"
    },
    "jwt_identity_base_field": {
      "type": "string"
    },
    "jwt_client_base_field": {
      "type": "string"
    },
    "jwt_scope_claim_name": {
      "type": "string"
    },
    "name": {
      "type": "string"
    },
    "slug": {
      "type": "string",
      "pattern": "[a-zA-Z0-9]*"
    },
    "domain": {
      "type": "string"
    },
    "protocol": {
      "type": "string"
    },
    "jwt_default_policies": {
      "type": [
        "array",
        "null"
      ]
    },
    "client_certificates": {
      "type": [
        "array",
        "null"
      ]
    },
    "allowed_ips": {
      "type": [
        "array",
        "null"
      ]
    },
    "blacklisted_ips": {
      "type": [
        "array",
        "null"
      ]
    },
    "tags": {
      "type": [
        "array",
        "null"
      ]
    },
    "tag_headers": {
      "type": [
        "array",
        "null"
      ]
    },
    "response_processors": {
      "type": [
        "array",
        "null"
      ]
    },
    "hmac_allowed_algorithms": {
      "type": [
        "array",
        "null"
      ]
    },
    "certificates": {
      "type": [
        "array",
        "null"
      ]
    },
    "uptime_tests": {
      "type": [
        "object",
        "null"
      ]
    },
    "openid_options": {
      "type": [
        "object",
        "null"
      ]
    },
    "jwt_scope_to_policy_mapping": {
      "type": [
        "object",
        "null"
      ]
    },
    "upstream_certificates": {
      "type": [
        "object",
        "null"
      ]
    },
    "pinned_public_keys": {
      "type": [
        "object",
        "null"
      ]
    },
    "event_handlers": {
      "type": [
        "object",
        "null"
      ]
    },
    "notifications": {
      "type": [
        "object",
        "null"
      ]
    },
    "oauth_meta": {
      "type": [
        "object",
        "null"
      ]
    },
    "cache_options": {
      "type": [
        "object",
        "null"
      ]
    },
    "basic_auth": {
      "type": [
        "object",
        "null"
      ]
    },
    "CORS": {
      "type": [
        "object",
        "null"
      ]
    },
    "auth_provider": {
      "type": [
        "object",
        "null"
      ],
      "properties": {
        "name": {
          "type": "string",
          "enum": [
            ""
          ]
        },
        "storage_engine": {
          "type": "string",
          "enum": [
            ""
          ]
        }
      }
    },
    "session_provider": {
      "type": [
        "object",
        "null"
      ],
      "properties": {
        "name": {
          "type": "string",
          "enum": [
            ""
          ]
        },
        "storage_engine": {
          "type": "string",
          "enum": [
            ""
          ]
        }
      }
    },
    "custom_middleware": {
      "type": [
        "object",
        "null"
      ],
      "properties": {
        "pre": {
          "type": [
            "array",
            "null"
          ]
        },
        "post": {
          "type": [
            "array",
            "null"
          ]
        }
      }
    },
    "auth": {
      "type": [
        "object",
        "null"
      ],
      "id": "http://jsonschema.net/auth",
      "properties": {
        "auth_header_name": {
          "type": "string"
        },
        "use_certificate": {
          "type": "boolean"
        }
      }
    },
    "auth_configs": {
      "type": [
        "object",
        "null"
      ]
    },
    "definition": {
      "type": [
        "object",
        "null"
      ],
      "id": "http://jsonschema.net/definition",
      "properties": {
        "key": {
          "type": "string"
        },
        "location": {
          "type": "string"
        },
        "strip_path": {
          "type": "boolean"
        }
      },
      "required": [
        "key",
        "location"
      ]
    },
    "proxy": {
      "type": [
        "object",
        "null"
      ],
      "id": "http://jsonschema.net/proxy",
      "properties": {
        "target_url": {
          "type": "string"
        },
        "check_host_against_uptime_tests": {
          "type": "boolean"
        },
        "preserve_host_header": {
          "type": "boolean"
        },
        "transport": {
          "type": [
            "object",
            "null"
          ],
          "properties": {
            "ssl_ciphers": {
              "type": [
                "array",
                "null"
              ]
            },
            "ssl_min_version": {
              "type": "number"
            },
            "proxy_url": {
              "type": "string"
            },
            "ssl_force_common_name_check": {
              "type": "boolean"
            }
          }
        }
      },
      "required": [
        "target_url"
      ]
    },
    "hook_references": {
      "type": [
        "object",
        "null"
      ]
    },
    "version_data": {
      "type": [
        "object",
        "null"
      ],
      "id": "http://jsonschema.net/version_data",
      "properties": {
        "not_versioned": {
          "type": "boolean"
        },
        "default_version": {
          "type": "string"
        },
        "versions": {
          "type": [
            "object",
            "null"
          ],
          "patternProperties": {
            "^[a-zA-Z0-9]+$": {
              "type": [
                "object",
                "null"
              ],
              "properties": {
                "name": {
                  "type": "string"
                },
                "expires": {
                  "type": "string"
                },
                "paths": {
                  "type": [
                    "object",
                    "null"
                  ],
                  "properties": {
                    "black_list": {
                      "type": [
                        "array",
                        "null"
                      ]
                    },
                    "ignored": {
                      "type": [
                        "array",
                        "null"
                      ]
                    },
                    "white_list": {
                      "type": [
                        "array",
                        "null"
                      ]
                    }
                  }
                }
              },
              "required": [
                "name",
                "expires"
              ]
            }
          }
        }
      },
      "required": [
        "not_versioned",
        "versions"
      ]
    },
    "config_data": {
      "type": [
        "object",
        "null"
      ]
    },
    "global_rate_limit": {
      "type": [
        "object",
        "null"
      ],
      "properties": {
        "rate": {
          "type": "number"
        },
        "per": {
          "type": "number"
        }
      }
    },
    "request_signing": {
      "type": [
        "object",
        "null"
      ],
      "properties": {
        "is_enabled": {
          "type": "boolean"
        },
        "secret": {
          "type": "string"
        },
        "key_id": {
          "type": "string"
        },
        "algorithm": {
          "type": "string"
        }
      },
      "required": [
        "is_enabled"
      ]
    },
    "graphql": {
      "type": [
        "object",
        "null"
      ],
      "properties": {
        "enabled": {
          "type": "boolean"
        },
        "execution_mode": {
          "type": "string",
          "enum": [
            "proxyOnly",
            "executionEngine",
            ""
          ]
        },
        "schema": {
          "type": "string"
        },
        "type_field_configurations": {
          "type": [
            "array",
            "null"
          ],
          "properties": {
            "type_name": {
              "type": "string"
            },
            "field_name": {
              "type": "string"
            }
          },
          "required": [
            "type_name",
            "field_name"
          ]
        },
        "playground": {
          "type": [
            "object",
            "null"
          ],
          "properties": {
            "enabled": {
              "type": "boolean"
            },
            "path": {
              "type": "string"
            }
          },
          "required": [
            "enabled"
          ]
        }
      },
      "required": [
        "enabled"
      ]
    }
  },
  "required": [
    "auth",
    "name",
    "proxy",
    "version_data"
  ]
})schema";
  // The view points into a literal with static storage, so it stays valid for the whole run and
  // nobody has to free it. The compiling code makes its own string from it for the loader. Since
  // that happens once, the text has to remain a constant: a value that changed between calls would
  // not reach the compiled schema.
  return kText;
}

}  // namespace orv::dashboard::apis::api
