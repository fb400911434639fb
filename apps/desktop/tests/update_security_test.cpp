// Signed release metadata, freshness, the rollback record and the feed's addresses, with keys and
// signatures made here.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/crypto.h"
#include "release_signer.h"
#include "test_support.h"
#include "update_security/feed.h"
#include "update_security/release.h"

namespace quorin::desktop::update_security {
namespace {

using fakes::ManifestFields;
using fakes::ReleaseSigner;

constexpr std::string_view kHost = "updates.quorin.test";
constexpr std::uint64_t T = 1'765'700'000;

ManifestFields fields(std::string version = "1.4.0", std::uint64_t issued = T) {
  ManifestFields m;
  m.version = std::move(version);
  m.sha256 = std::string(64, 'a');
  m.size = 1000;
  m.issued_at = issued;
  m.expires_at = issued + 86400;
  return m;
}

Envelope envelope_of(const ReleaseSigner& signer, const std::string& manifest) {
  return *read_envelope(fakes::signed_envelope(signer, manifest));
}

Manifest manifest_of(const ManifestFields& f) {
  return Manifest{1, "com.varnex.quorin", f.platform, f.version, f.sha256, f.size, f.issued_at, f.expires_at};
}

TEST(ReleaseEnvelope, VerifiesOnlyWhatTheKeySigned) {
  ReleaseSigner signer, stranger;
  auto text = fakes::manifest_json(fields());
  auto good = envelope_of(signer, text);
  auto verified = verify_release_envelope(good, signer.public_key());
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->version, "1.4.0");
  // Pre-hashed signatures verify too; the key text may carry surrounding white space.
  Envelope prehashed{good.payload, signer.sign(text, true)};
  EXPECT_TRUE(verify_release_envelope(prehashed, "  " + signer.public_key() + "\n"));
  EXPECT_TRUE(verify_release_envelope(Envelope{good.payload, good.signature + "\n"}, signer.public_key()));

  auto refused = [&](const Envelope& e, std::string key) {
    auto r = verify_release_envelope(e, key);
    return !r && r.error() == kNotAuthenticated;
  };
  EXPECT_TRUE(refused(good, stranger.public_key()));
  EXPECT_TRUE(refused(Envelope{base64_encode(text + " "), good.signature}, signer.public_key()));
  EXPECT_TRUE(refused(Envelope{good.payload + "\n", good.signature}, signer.public_key()));
  auto unpadded = good.payload;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  if (unpadded != good.payload) {
    EXPECT_TRUE(refused(Envelope{unpadded, good.signature}, signer.public_key()));
  }
  EXPECT_TRUE(refused(Envelope{std::string(kMaxPayloadText + 4, 'A'), good.signature}, signer.public_key()));
  EXPECT_TRUE(refused(Envelope{good.payload, std::string(kMaxSignatureText + 1, 'A')}, signer.public_key()));
}

TEST(ReleaseEnvelope, ManifestRules) {
  ReleaseSigner signer;
  auto with = [&](auto change) {
    auto f = fields();
    auto text = fakes::manifest_json(f);
    auto doc = json::parse_strict(text).value();
    change(doc);
    return verify_release_envelope(envelope_of(signer, doc.dump()), signer.public_key()).has_value();
  };
  EXPECT_TRUE(with([](json::Value&) {}));
  EXPECT_TRUE(with([](json::Value& d) { d["expires_at"] = d["issued_at"].get<std::uint64_t>() + kMaxValidity; }));
  std::vector<std::pair<std::string, std::function<void(json::Value&)>>> refused{
      {"extra member", [](json::Value& d) { d["notes"] = "x"; }},
      {"schema 2", [](json::Value& d) { d["schema"] = 2; }},
      {"size 0", [](json::Value& d) { d["size"] = 0; }},
      {"size over 300 MiB", [](json::Value& d) { d["size"] = kMaxArtifactBytes + 1; }},
      {"upper-case digest", [](json::Value& d) { d["sha256"] = std::string(64, 'A'); }},
      {"short digest", [](json::Value& d) { d["sha256"] = std::string(63, 'a'); }},
      {"pre-release", [](json::Value& d) { d["version"] = "1.2.3-beta"; }},
      {"build part", [](json::Value& d) { d["version"] = "1.2.3+build"; }},
      {"v prefix", [](json::Value& d) { d["version"] = "v1.2.3"; }},
      {"leading zero", [](json::Value& d) { d["version"] = "01.2.3"; }},
      {"other app", [](json::Value& d) { d["app"] = "com.varnex.other"; }},
      {"unknown platform", [](json::Value& d) { d["platform"] = "linux-arm64"; }},
      {"expiry too far",
       [](json::Value& d) { d["expires_at"] = d["issued_at"].get<std::uint64_t>() + kMaxValidity + 1; }},
      {"expiry at issue", [](json::Value& d) { d["expires_at"] = d["issued_at"]; }},
      {"negative", [](json::Value& d) { d["issued_at"] = -1; }},
      {"fraction", [](json::Value& d) { d["size"] = 1.5; }},
  };
  for (auto& [name, change] : refused) EXPECT_FALSE(with(change)) << name;
}

TEST(ReleaseFreshness, PlatformRollbackExpiryAndReplay) {
  auto check = [](ManifestFields candidate, std::string installed, std::uint64_t now,
                  std::optional<ManifestFields> previous = std::nullopt) {
    auto r = check_release_freshness(manifest_of(candidate), installed, kRunningTarget, now,
                                     previous ? std::optional(manifest_of(*previous)) : std::nullopt);
    return r ? std::string() : r.error();
  };
  const std::string ok;
  EXPECT_EQ(check(fields("1.4.0"), "1.4.0", T), ok);  // the installed version passes here
  EXPECT_EQ(check(fields("1.3.9"), "1.4.0", T), kWrongPlatformOrRollback);
  auto windows = fields();
  windows.platform = "windows-x86_64";
  EXPECT_EQ(check(windows, "1.0.0", T), kWrongPlatformOrRollback);
  EXPECT_EQ(check(fields("1.4.0", T + 300), "1.0.0", T), ok);
  EXPECT_EQ(check(fields("1.4.0", T + 301), "1.0.0", T), kExpired);
  auto expiring = fields("1.4.0", T - 10);
  expiring.expires_at = T;
  EXPECT_EQ(check(expiring, "1.0.0", T), kExpired);
  expiring.expires_at = T + 1;
  EXPECT_EQ(check(expiring, "1.0.0", T), ok);

  auto previous = fields("1.4.0", T);
  EXPECT_EQ(check(fields("1.3.9", T + 10), "1.0.0", T + 20, previous), kReplayed);
  EXPECT_EQ(check(fields("1.4.0", T - 1), "1.0.0", T, previous), kReplayed);
  EXPECT_EQ(check(fields("1.4.0", T + 10), "1.0.0", T + 20, previous), ok);
  auto other_digest = fields("1.4.0", T + 10);
  other_digest.sha256 = std::string(64, 'b');
  EXPECT_EQ(check(other_digest, "1.0.0", T + 20, previous), kReplayed);
  EXPECT_EQ(check(fields("1.5.0", T), "1.0.0", T, previous), ok);
  auto other_platform = previous;
  other_platform.platform = "darwin-aarch64";
  EXPECT_EQ(check(fields("1.5.0", T), "1.0.0", T, other_platform), kReplayed);
}

TEST(SemanticVersions, Precedence) {
  auto v = [](std::string_view s) { return parse_semver(s, false).value(); };
  EXPECT_TRUE(compare(v("1.0.0-alpha"), v("1.0.0")) < 0);
  EXPECT_TRUE(compare(v("1.0.0-alpha"), v("1.0.0-alpha.1")) < 0);
  EXPECT_TRUE(compare(v("1.0.0-alpha.1"), v("1.0.0-alpha.beta")) < 0);
  EXPECT_TRUE(compare(v("1.0.0-beta.2"), v("1.0.0-beta.11")) < 0);
  EXPECT_TRUE(compare(v("1.9.0"), v("1.10.0")) < 0);
  EXPECT_TRUE(compare(v("1.0.0"), v("1.0.0+build")) < 0);
  EXPECT_FALSE(parse_semver("1.2", false));
  EXPECT_FALSE(parse_semver(" 1.2.3", false));
}

TEST(RollbackRecord, KeptWholeAndVerifiedWhenRead) {
  quorin::testing::TempDir tmp;
  ReleaseSigner signer, stranger;
  auto path = tmp.path() / "State" / "update-release.json";
  auto none = load_rollback_record(path, signer.public_key());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto envelope = envelope_of(signer, fakes::manifest_json(fields()));
  ASSERT_TRUE(save_rollback_record(path, envelope));  // creates the missing State folder, owner-only
  EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, envelope_json(envelope));
  EXPECT_EQ(text.rfind("{\"payload\":", 0), 0u);
  auto read = load_rollback_record(path, signer.public_key());
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->version, "1.4.0");
  // Another key (or an edited file) makes every later acceptance fail until the file goes.
  EXPECT_EQ(load_rollback_record(path, stranger.public_key()).error(), kNotAuthenticated);
  std::ofstream(path) << std::string(kMaxRecordBytes + 1, ' ');
  EXPECT_EQ(load_rollback_record(path, signer.public_key()).error(), kNotAuthenticated);
}

TEST(UpdateAddresses, ApprovedAddressRule) {
  auto ok = [](std::string_view url) { return validate_update_url(url, kHost).has_value(); };
  EXPECT_TRUE(ok("https://updates.quorin.test/quorin/x"));
  EXPECT_TRUE(ok("https://updates.quorin.test:443/quorin/x"));
  EXPECT_TRUE(ok("https://UPDATES.quorin.test/quorin/x"));
  for (auto bad :
       {"http://updates.quorin.test/quorin/x", "https://updates.quorin.test:8443/quorin/x",
        "https://user@updates.quorin.test/quorin/x", "https://u:p@updates.quorin.test/quorin/x",
        "https://updates.quorin.test/quorin/x?", "https://updates.quorin.test/quorin/x#", "https://other.test/quorin/x",
        "https://updates.quorin.test/quorin", "https://updates.quorin.test/Quorin/x"})
    EXPECT_EQ(validate_update_url(bad, kHost).error(),
              "The update destination is not an approved Velloran Dictate HTTPS address.")
        << bad;
  EXPECT_EQ(validate_update_url("not a url", kHost).error(), kNotAuthenticated);
  // Not configured: nothing is approved.
  EXPECT_FALSE(validate_update_url("https://updates.quorin.test/quorin/x", ""));

  auto feed =
      update_feed_url("https://updates.quorin.test/quorin/{{platform}}/{{platform}}.json", kRunningTarget, kHost);
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->path, "/quorin/linux-x86_64/linux-x86_64.json");
  EXPECT_EQ(update_feed_url("https://updates.quorin.test/quorin/f.json", "linux-arm64", kHost).error(),
            "Automatic updates are not available for this operating system or processor.");
}

TEST(UpdateAddresses, StatusMessages) {
  EXPECT_EQ(update_http_error(201), "The update server returned an unexpected response (HTTP 201).");
  EXPECT_EQ(update_http_error(302),
            "The update server returned a redirect. Velloran Dictate requires a direct, verified download address.");
  EXPECT_EQ(update_http_error(403),
            "The update server denied access (HTTP 403). Try again later or contact release support.");
  EXPECT_EQ(update_http_error(503), "The update server is temporarily unavailable (HTTP 503). Try again later.");
  EXPECT_EQ(update_http_error(600), "The update server returned an unexpected response (HTTP 600).");
}

TEST(ReleaseFeed, ReadsTheSignedReleaseAndItsAddress) {
  ReleaseSigner signer;
  fakes::FeedRelease release{"0.37.0", "artifact bytes", std::string(kHost), T};
  auto feed = fakes::release_feed(signer, release);
  auto read = parse_release_feed(feed, kRunningTarget, signer.public_key(), kHost);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->manifest.version, "0.37.0");
  EXPECT_EQ(read->artifact_url.path, fakes::artifact_path("0.37.0", "artifact bytes"));

  auto error_of = [&](auto change) {
    auto copy = feed;
    change(copy);
    auto r = parse_release_feed(copy, kRunningTarget, signer.public_key(), kHost);
    return r ? std::string() : r.error();
  };
  const std::string malformed = "The update server returned malformed release metadata. Try again later.";
  const std::string needs_signed =
      "This channel needs signed Velloran Dictate release metadata. Check later or use a verified manual release.";
  EXPECT_EQ(error_of([](json::Value& f) { f = json::Value::array(); }), malformed);
  EXPECT_EQ(error_of([](json::Value& f) { f["platforms"] = "x"; }), malformed);
  EXPECT_EQ(error_of([](json::Value& f) { f["platforms"] = json::Value::object(); }),
            "This update feed has no release for Linux (64-bit). Your installed Velloran Dictate is unchanged. Try "
            "again after a compatible release is published.");
  EXPECT_EQ(error_of([](json::Value& f) { f["platforms"]["linux-x86_64"] = 1; }), needs_signed);
  EXPECT_EQ(error_of([](json::Value& f) { f["platforms"]["linux-x86_64"]["quorin_release"]["extra"] = "x"; }),
            needs_signed);
  EXPECT_EQ(error_of([](json::Value& f) { f["version"] = " 0.37.0"; }), kNotAuthenticated);
  EXPECT_EQ(error_of([](json::Value& f) { f.erase("version"); }), kNotAuthenticated);
  EXPECT_EQ(error_of([&](json::Value& f) {
              f["platforms"]["linux-x86_64"]["url"] = "https://updates.quorin.test/quorin/releases/0.37.0/x/setup.msi";
            }),
            kNotAuthenticated);
  EXPECT_EQ(error_of([&](json::Value& f) {
              f["platforms"]["linux-x86_64"]["url"] =
                  "https://elsewhere.test" + fakes::artifact_path("0.37.0", "artifact bytes");
            }),
            "The update destination is not an approved Velloran Dictate HTTPS address.");
}

}  // namespace
}  // namespace quorin::desktop::update_security
