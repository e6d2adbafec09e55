#pragma once
// The summary of one item of the gateways' certificate store (a chain, a chain with its
// private key, or a bare public key).
#include <string>
#include <vector>

#include "lib/record/json.hpp"
#include "lib/record/time.hpp"

namespace orv::dashboard::keys {

// One attribute of a distinguished name: its object identifier and its value.
struct NameAttribute {
  std::vector<int> Type;  // e.g. [2,5,4,3] for the common name
  record::Json Value;
};
ORV_RECORD(NameAttribute, (Type, "Type"), (Value, "Value"));

// A distinguished name; lists are null when empty. For a bare public key only the subject's
// CommonName is set.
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
  std::vector<NameAttribute> Names;
  std::vector<NameAttribute> ExtraNames;
};
ORV_RECORD(DistinguishedName, (Country, "Country", NullWhenEmpty()),
           (Organization, "Organization", NullWhenEmpty()),
           (OrganizationalUnit, "OrganizationalUnit", NullWhenEmpty()),
           (Locality, "Locality", NullWhenEmpty()), (Province, "Province", NullWhenEmpty()),
           (StreetAddress, "StreetAddress", NullWhenEmpty()),
           (PostalCode, "PostalCode", NullWhenEmpty()), (SerialNumber, "SerialNumber"),
           (CommonName, "CommonName"), (Names, "Names", NullWhenEmpty()),
           (ExtraNames, "ExtraNames", NullWhenEmpty()));

struct CertificateMeta {
  std::string ID;           // organisation id + hex SHA-256 of the first certificate's DER
  std::string Fingerprint;  // hex SHA-256 of the last certificate block of the stored text
  bool HasPrivateKey = false;
  DistinguishedName Issuer;
  DistinguishedName Subject;
  record::Time NotBefore;  // the zero time for a bare public key
  record::Time NotAfter;
  std::vector<std::string> DNSNames;
};
ORV_RECORD(CertificateMeta, (ID, "id"), (Fingerprint, "fingerprint"),
           (HasPrivateKey, "has_private"), (Issuer, "issuer"), (Subject, "subject"),
           (NotBefore, "not_before"), (NotAfter, "not_after"),
           (DNSNames, "dns_names", OmitEmpty()));

}  // namespace orv::dashboard::keys
