#pragma once
// The summary of one item of the gateways' certificate store (a chain, a chain with its
// private key, or a bare public key): the gateway library's record, which the control API
// returns and the certificate endpoints relay.
#include "gatewaylib/certs/certificate_meta.hpp"

namespace orv::dashboard::keys {

using NameAttribute = gatewaylib::certs::AttributeTypeAndValue;
using DistinguishedName = gatewaylib::certs::DistinguishedName;
using CertificateMeta = gatewaylib::certs::CertificateMeta;

}  // namespace orv::dashboard::keys
