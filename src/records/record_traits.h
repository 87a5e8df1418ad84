#pragma once

// The JSON field tables of the records, for code that reads or writes them
// through the generic JSON layer (json::read_record, json::to_json).

#include "records/account.h"
#include "records/json/record.h"
#include "records/node.h"
#include "records/release_manifest.h"
#include "records/settings.h"
#include "records/state_snapshot.h"
#include "records/update_notice.h"

namespace kiv::json {

#define KIV_RECORD_TRAITS(R)            \
  template <>                           \
  struct RecordTraits<R> {              \
    static const RecordSpec<R>& spec(); \
  }

KIV_RECORD_TRAITS(::kiv::Account);
KIV_RECORD_TRAITS(::kiv::Subscription);
KIV_RECORD_TRAITS(::kiv::AccountSession);
KIV_RECORD_TRAITS(::kiv::Migration);
KIV_RECORD_TRAITS(::kiv::Access);
KIV_RECORD_TRAITS(::kiv::Tls);
KIV_RECORD_TRAITS(::kiv::RemoteConnection);
KIV_RECORD_TRAITS(::kiv::V2Payload);
KIV_RECORD_TRAITS(::kiv::NodeEntry);  // the service's snake_case form
KIV_RECORD_TRAITS(::kiv::NodeDirectoryPayload);
KIV_RECORD_TRAITS(::kiv::NodeConfigPayload);
KIV_RECORD_TRAITS(::kiv::KnownNodeConfig);
KIV_RECORD_TRAITS(::kiv::Settings);
KIV_RECORD_TRAITS(::kiv::Connection);
KIV_RECORD_TRAITS(::kiv::Session);
KIV_RECORD_TRAITS(::kiv::UpdateNotice);
KIV_RECORD_TRAITS(::kiv::StoredUpdateNotice);
KIV_RECORD_TRAITS(::kiv::ReleasePlatform);
KIV_RECORD_TRAITS(::kiv::AndroidReleasePlatform);
KIV_RECORD_TRAITS(::kiv::ReleasePlatforms);
KIV_RECORD_TRAITS(::kiv::ReleaseManifest);
KIV_RECORD_TRAITS(::kiv::MacPreferences);

#undef KIV_RECORD_TRAITS

// A node is read in the service's form but only ever written in the page's,
// so a list of nodes cannot reach the page with the wrong keys.
template <>
struct Codec<::kiv::NodeEntry> {
  static Result<::kiv::NodeEntry> read(const Value& v) { return read_record<::kiv::NodeEntry>(v); }
  static void write(std::string& out, const ::kiv::NodeEntry& node) { node.serialize(out); }
};

}  // namespace kiv::json
