#pragma once
// The JSON summary of one item of the certificate store, as the gateways' control API returns
// it and the dashboard relays it.
#include <string>
#include <vector>

#include "lib/record/json.hpp"
#include "lib/record/time.hpp"

namespace orv::gatewaylib::certs {

// One attribute of a distinguished name: its object identifier as numbers, and its value
// (a text for every attribute this library writes; any JSON value when read).
struct AttributeTypeAndValue {
  std::vector<int> Type;
  record::Json Value;
};
ORV_RECORD(AttributeTypeAndValue, (Type, "Type"), (Value, "Value"));

struct DistinguishedName {
  std::vector<std::string> Country;
  std::vector<std::string> Organization;
  std::vector<std::string> OrganizationalUnit;
  std::vector<std::string> Locality;
  std::vector<std::string> Province;
  std::vector<std::string> StreetAddress;
  std::vector<std::string> PostalCode;
  std::string SerialNumber;
  std::string CommonName;
  std::vector<AttributeTypeAndValue> Names;       // every attribute, in certificate order
  std::vector<AttributeTypeAndValue> ExtraNames;  // only for names being written
};
ORV_RECORD(DistinguishedName, (Country, "Country", record::NullWhenEmpty()),
           (Organization, "Organization", record::NullWhenEmpty()),
           (OrganizationalUnit, "OrganizationalUnit", record::NullWhenEmpty()),
           (Locality, "Locality", record::NullWhenEmpty()),
           (Province, "Province", record::NullWhenEmpty()),
           (StreetAddress, "StreetAddress", record::NullWhenEmpty()),
           (PostalCode, "PostalCode", record::NullWhenEmpty()), (SerialNumber, "SerialNumber"),
           (CommonName, "CommonName"), (Names, "Names", record::NullWhenEmpty()),
           (ExtraNames, "ExtraNames", record::NullWhenEmpty()));

struct CertificateMeta {
  std::string ID;
  std::string Fingerprint;
  bool HasPrivateKey = false;
  DistinguishedName Issuer;
  DistinguishedName Subject;
  record::Time NotBefore;
  record::Time NotAfter;
  std::vector<std::string> DNSNames;
};
ORV_RECORD(CertificateMeta, (ID, "id"), (Fingerprint, "fingerprint"),
           (HasPrivateKey, "has_private"), (Issuer, "issuer"), (Subject, "subject"),
           (NotBefore, "not_before"), (NotAfter, "not_after"),
           (DNSNames, "dns_names", record::OmitEmpty()));

}  // namespace orv::gatewaylib::certs
