// orv-gateway-bundle: the gateway's operator commands for plug-in bundles and API imports.
//
//   orv-gateway-bundle build -m manifest.json -o bundle.zip -k private.pem
//   orv-gateway-bundle import --swagger -i petstore.json --create-api --org-id o --upstream-target http://up
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "gatewaylib/bundle/builder.hpp"
#include "gatewaylib/bundle/command/import_command.hpp"
#include "lib/log/logger.hpp"

namespace {

using namespace orv::gatewaylib::bundle;

// The message "Aborting" ends the command with exit code 1 but is not logged; other errors are
// logged first. Standard input is passed on to BuildBundle.
int Build(const BuilderInputs& in) {
  auto built = BuildBundle(in, std::cin);
  if (!built) {
    if (built.error().message != "Aborting") orv::log::Get().Base().Error(built.error().message);
    return 1;
  }
  return 0;
}

int Import(const ImportInputs& in) {
  auto printed = RunImport(in);
  if (!printed) {
    orv::log::Get().Base().Error(printed.error().message);
    return 1;
  }
  // The text goes out by its size and unchanged, as RunImport already ends it with a newline.
  // Errors go to the logger instead of being printed here.
  std::fwrite(printed->data(), 1, printed->size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Plug-in bundles and API imports for the gateway"};
  // Exactly one subcommand must be given, which is why a run that did not parse "build" can go
  // straight to Import at the end.
  app.require_subcommand(1);

  // The options are bound to these fields by reference and filled in during the parse, so both
  // input structs must live until it is done.
  BuilderInputs build;
  CLI::App* bundle = app.add_subcommand("build", "Builds a plug-in bundle from a manifest");
  bundle->add_option("-m,--manifest", build.manifest_path, "The manifest file")->required();
  bundle->add_option("-o,--output", build.bundle_path, "The bundle file to write")
      ->default_val(kDefaultBundlePath);
  bundle->add_option("-k,--key", build.key_path, "RSA private key (PEM) to sign with");
  bundle->add_flag("-y,--skip-signing", build.skip_signing, "Build an unsigned bundle");

  ImportInputs import;
  CLI::App* importing = app.add_subcommand("import", "Imports an API description");
  importing->add_option("-i,--input", import.input, "The description document");
  // The mode flags do not exclude one another here; RunImport settles which one counts, and also
  // refuses missing combinations such as --create-api without --org-id.
  importing->add_flag("--swagger", import.swagger_mode, "Swagger 2.0 JSON");
  importing->add_flag("--blueprint", import.blueprint_mode, "API Blueprint syntax tree (JSON)");
  importing->add_flag("--wsdl", import.wsdl_mode, "WSDL 1.1");
  importing->add_option("--port-names", import.port_names, "WSDL: service:port,service:port");
  importing->add_flag("--create-api", import.create_api, "Make a new API definition");
  importing->add_option("--org-id", import.org_id, "Organisation of a new definition");
  importing->add_option("--upstream-target", import.upstream_target, "Target of a new definition");
  importing->add_flag("--as-mock", import.as_mock, "Mock replies from the document's examples");
  importing->add_option("--for-api", import.for_api, "Definition file to add a version to");
  importing->add_option("--as-version", import.as_version, "Name of the version to add");

  // The macro returns from main with CLI11's exit code on a parse error or a help request, so
  // nothing below runs then.
  CLI11_PARSE(app, argc, argv);
  if (bundle->parsed()) return Build(build);
  return Import(import);
}
