/*
 * Drives run_update_check_cycle against a fake download site and judges it by what it leaves
 * behind: the last-update-check file, the Runtime's notice, flag and error, the mandatory-update
 * files and the events sent to the page. The time is an argument of the cycle, so tests step over
 * a day without waiting. Most tests queue a reply on site_, run one cycle and then read the state
 * under its lock. The helpers build a valid manifest, and the table tests change one thing in it
 * at a time, so a failing case points at one rule.
 */
#include "service/update_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>

#include "download_site_fake.h"
#include "service/build_settings.h"
#include "service/client_identity.h"
#include "service/fake_transport.h"
#include "service/service_fixture.h"
#include "service/update_required.h"
#include "support/file_checks.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using fakes::DownloadSiteFake;
using fakes::Reply;
using testing::file_bytes;
using Json = nlohmann::ordered_json;

// Seconds, handed to the cycle as its clock: kNow + 86'400 is exactly one day later.
constexpr std::uint64_t kNow = 1'700'000'000;
const std::string kSite = "https://" + std::string(DOWNLOAD_HOST) + "/";
// Right in form alone: 64 lower-case hex digits, the shape that the sha256 cases further down
// insist on.
const std::string kSha = std::string(64, 'a');

Json entry(std::string version, std::string minimum, bool mandatory, std::string file) {
  return Json{{"version", version},     {"minimumSupported", minimum},
              {"mandatory", mandatory}, {"url", kSite + "download/" + file},
              {"sha256", kSha},         {"notes", "修复若干问题"}};
}

// A valid manifest offering 0.3.0 (not mandatory, minimum 0.2.0) everywhere.
Json manifest(std::string windows_version = "0.3.0", std::string windows_minimum = "0.2.0",
              bool windows_mandatory = false) {
  Json android = entry("0.3.0", "0.2.0", false, "kiv.apk");
  // ordered_json writes keys in the order they were inserted, so the entry is rebuilt to put
  // versionCode second. Assigning it to the finished entry would append it after notes.
  Json android_ordered = {{"version", android["version"]},
                          {"versionCode", 30},
                          {"minimumSupported", android["minimumSupported"]},
                          {"mandatory", android["mandatory"]},
                          {"url", android["url"]},
                          {"sha256", android["sha256"]},
                          {"notes", android["notes"]}};
  // The arguments reach the Windows entry alone; macOS and Android stay valid at 0.3.0. A test
  // that changes the version thus sees the effect of the Windows entry.
  return Json{
      {"schemaVersion", 1},
      {"publishedAt", "2024-02-29T12:00:00Z"},
      {"platforms",
       {{"windows-x64", entry(windows_version, windows_minimum, windows_mandatory, "kiv.exe")},
        {"macos-universal", entry("0.3.0", "0.2.0", false, "kiv.dmg")},
        {"android-arm64", android_ordered}}}};
}

// What the cycle should install from manifest(). Notes and address must match those that entry()
// writes for kiv.exe, or the comparisons below fail.
UpdateNotice offered_notice(bool mandatory = false) {
  return UpdateNotice{"0.3.0", mandatory, "修复若干问题", kSite + "download/kiv.exe"};
}

// Counts the clients built, so a test can see that no request was tried.
class CountingTransport : public platform::HttpTransport {
 public:
  explicit CountingTransport(std::shared_ptr<platform::HttpTransport> inner)
      : inner_(std::move(inner)) {}
  // Counts before the inner call, so an attempt is counted even if the inner transport fails to
  // build a client.
  Result<std::unique_ptr<platform::HttpClient>> build_client() override {
    ++built;
    return inner_->build_client();
  }
  std::atomic<int> built{0};

 private:
  std::shared_ptr<platform::HttpTransport> inner_;
};

// Puts the counting transport in the place where the cycle looks for its HttpTransport, leading to
// site_. The shell, the state and the data folder come from ServiceFixture and live for one test,
// so table tests must reset them between cases themselves.
class UpdateCheck : public testing::ServiceFixture {
 protected:
  UpdateCheck() {
    transport_ =
        std::make_shared<CountingTransport>(testing::transport_to(site_, site_.connect_to(), 2s));
    shell_->platform().manage<platform::HttpTransport>(transport_);
  }
  // Runs after each test of the fixture, so a request the site did not expect fails the test even
  // if nothing else looks at it.
  void TearDown() override { EXPECT_THAT(site_.unexpected(), ::testing::IsEmpty()); }

  // Binary mode keeps the bytes as given on Windows too, where text mode would turn the line end
  // of a case into two characters.
  void write_last_check(std::string_view bytes) {
    std::ofstream(data_dir() / "last-update-check", std::ios::binary) << bytes;
  }
  std::string last_check() const { return file_bytes(data_dir() / "last-update-check"); }

  // Runs one cycle against the manifest the site answers.
  void check_with(Reply reply, std::uint64_t now = kNow) {
    // Without this, a second call with the same time would find a check made "just now" and send
    // nothing, and the queued reply would be left for a later case.
    std::filesystem::remove(data_dir() / "last-update-check");
    site_.answer_manifest(std::move(reply));
    run_update_check_cycle(app(), now);
  }

  // Declared before transport_, so the site is built first, as the constructor needs, and is
  // destroyed after the fixture's own hold on the transport is gone.
  DownloadSiteFake site_{std::string(DOWNLOAD_HOST)};
  std::shared_ptr<CountingTransport> transport_;
};

struct GateCase {
  const char* name;
  std::optional<std::string> file;  // none: no file
  std::uint64_t now;
  // Whether a cycle at this time should send a request, and so also whether it should rewrite the
  // file.
  bool checks;
};

TEST_F(UpdateCheck, LastCheckFileAllowsOneAttemptADay) {
  // A file that holds no usable time counts as no earlier check, and so does a time in the future,
  // so a clock that was once wrong cannot block checks for long. White space around the number and
  // one plus sign are accepted: " +123\n" reads as 123, so 123 + 86'399 is still too early and 123
  // + 86'400 is due. 18446744073709551616 is 2^64, one more than 64 bits can hold.
  const GateCase cases[] = {
      {"no file", std::nullopt, kNow, true},
      {"a second ago", std::to_string(kNow - 1), kNow, false},
      {"just now", std::to_string(kNow), kNow, false},
      {"spaces, plus and a line end, under a day", " +123\n", 123 + 86'399, false},
      {"spaces, plus and a line end, a day", " +123\n", 123 + 86'400, true},
      {"a day and more", std::to_string(kNow - 90'000), kNow, true},
      {"in the future", std::to_string(kNow + 1), kNow, true},
      {"not a number", "soon", kNow, true},
      {"empty", "", kNow, true},
      {"a lone plus", "+", kNow, true},
      {"negative", "-5", kNow, true},
      {"two signs", "++5", kNow, true},
      {"beyond 64 bits", "18446744073709551616", kNow, true},
      {"not UTF-8", "\xff" + std::to_string(kNow), kNow, true},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(data_dir() / "last-update-check");
    if (c.file)
      write_last_check(*c.file);
    std::optional<std::string> written_at_request;
    // The handler reads the file while the site has the request in hand, which is how the order of
    // write and send is seen. It refers to a variable of this turn of the loop, so each turn sets
    // a new handler before its cycle runs.
    site_.on_request([&](const fakes::LoggedRequest&) { written_at_request = last_check(); });
    // A reply is queued just for the cases that should ask. The 500 installs no notice, so the
    // cases differ in the time file alone.
    if (c.checks)
      site_.answer_manifest(Reply::json(500, ""));
    // The site's log grows over all the cases, so each case compares with the count at its own
    // start.
    std::size_t before = site_.requests().size();

    run_update_check_cycle(app(), c.now);

    EXPECT_EQ(site_.requests().size(), before + (c.checks ? 1 : 0));
    if (c.checks) {
      // The time is on disk before the request leaves.
      EXPECT_EQ(written_at_request, std::to_string(c.now));
      EXPECT_EQ(last_check(), std::to_string(c.now));
    } else {
      // A cycle that is too early leaves the file byte for byte as it was, odd spacing included.
      // Rewriting the time here would push the next check further away at every start.
      EXPECT_EQ(last_check(), *c.file);
    }
  }
  // A queued reply left over would mean that a case which should have asked did not.
  EXPECT_EQ(site_.unused_replies(), 0u);
}

// A link to the user's own copy is read, and written where it leads.
TEST_F(UpdateCheck, TheLastCheckIsKeptThroughALinkToTheUsersOwnFile) {
  // The link leads to a time one second old. Were the link not followed, the file would look
  // missing and the first cycle would build a client.
  const auto copy = data_dir() / "dotfiles-last-update-check";
  std::ofstream(copy) << kNow - 1;
  std::filesystem::create_symlink(copy, data_dir() / "last-update-check");
  run_update_check_cycle(app(), kNow);
  EXPECT_EQ(transport_->built, 0);

  site_.answer_manifest(Reply::json(500, ""));
  // Now 86'401 seconds after the stored time, so a check is due. The new time must go into the
  // linked file: writing a temporary file and renaming it over the link would replace the link
  // with a plain file.
  run_update_check_cycle(app(), kNow + 86'400);
  EXPECT_EQ(transport_->built, 1);
  EXPECT_TRUE(std::filesystem::is_symlink(data_dir() / "last-update-check"));
  EXPECT_EQ(file_bytes(copy), std::to_string(kNow + 86'400));
}

TEST_F(UpdateCheck, NoRequestWhenTheTimeCannotBeWritten) {
  // A folder that is not empty stands where the file belongs, so neither opening it for writing
  // nor renaming a file over it can succeed. The cycle must then give up before it builds a
  // client, since without a stored time each later cycle would ask again.
  std::filesystem::create_directories(data_dir() / "last-update-check" / "in-the-way");
  run_update_check_cycle(app(), kNow);
  EXPECT_EQ(transport_->built, 0);
}

TEST_F(UpdateCheck, FailedCheckIsNotRetriedWithinADay) {
  // Sends the site's host to a loopback port where nothing listens, so the request fails at the
  // connection. The second shell shares the fixture's data folder and state but has this transport
  // in place of the fixture's.
  auto down = std::make_shared<CountingTransport>(testing::transport_to(
      site_, std::string(DOWNLOAD_HOST) +
                 ":443:127.0.0.1:" + std::to_string(fakes::unused_loopback_port())));
  auto shell = fake::FakeShell::create({.data_dir = data_dir()});
  shell->platform().manage<platform::HttpTransport>(down);
  shell->handle().manage(state_);

  // The attempt itself uses up the day, not its success: the first cycle fails, those at 3'600 and
  // 86'399 seconds build no client, and the one at 86'400 tries again.
  run_update_check_cycle(shell->handle(), kNow);
  run_update_check_cycle(shell->handle(), kNow + 3'600);
  run_update_check_cycle(shell->handle(), kNow + 86'399);
  EXPECT_EQ(down->built, 1);
  run_update_check_cycle(shell->handle(), kNow + 86'400);
  EXPECT_EQ(down->built, 2);
  EXPECT_EQ(last_check(), std::to_string(kNow + 86'400));
  // A check that cannot reach the site stays silent; the page hears nothing of either failure.
  EXPECT_THAT(shell->events(), ::testing::IsEmpty());
}

TEST_F(UpdateCheck, RequestIsAPlainGetOfTheManifest) {
  check_with(Reply::json(200, manifest().dump()));
  auto log = site_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/release.json");
  EXPECT_EQ(log[0].header("Host"), std::string(DOWNLOAD_HOST));
  // A missing header reads as nullopt. The download site gets neither the login token nor the
  // headers that tell about the client.
  for (const char* own : {"Authorization", "X-Kiv-Platform", "X-Kiv-Client-Version", "Expect"})
    EXPECT_EQ(log[0].header(own), std::nullopt) << own;
}

struct SizeCase {
  const char* name;
  Reply reply;
  bool installs;
};

TEST_F(UpdateCheck, OnlyAnExact200OfAtMost65536BytesIsRead) {
  const std::string body = manifest().dump();
  // JSON allows white space after the value, so the padded text is still a valid manifest and its
  // size alone decides the case. The size must not be below body.size(), or the unsigned
  // subtraction wraps round to a huge count.
  auto padded = [&](std::size_t size) { return body + std::string(size - body.size(), ' '); };
  // A chunked reply announces no length, so the limit has to hold while the bytes are counted as
  // they arrive.
  auto chunked = [](std::string bytes) {
    Reply r = Reply::json(200, std::move(bytes));
    r.chunked = true;
    return r;
  };
  // The body itself is small and valid; just the announced length is one byte over, which must be
  // enough to refuse it.
  Reply announced = Reply::json(200, body);
  announced.announced_length = 65'537;
  // Points at the manifest's own address. A client that followed it would ask a second time, which
  // the request count at the end would show.
  auto redirect = [&](int status) {
    Reply r = Reply::json(status, "");
    r.headers = {{"Location", kSite + "release.json"}};
    return r;
  };
  const SizeCase cases[] = {
      {"65,536 bytes", Reply::json(200, padded(65'536)), true},
      {"65,537 bytes", Reply::json(200, padded(65'537)), false},
      {"65,537 announced", announced, false},
      {"chunked, 65,536 bytes", chunked(padded(65'536)), true},
      {"chunked, over the cap", chunked(padded(200'000)), false},
      {"201", Reply::json(201, body), false},
      {"204", Reply::json(204, ""), false},
      {"301", redirect(301), false},
      {"302", redirect(302), false},
      {"200 cut off", Reply::stall_body(200, body.substr(0, 100), 3s), false},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share the state, so a notice installed by the one before would pass for this case's
    // result. The events are cleared for the same reason.
    with_state([](Runtime& r) { r.update_notice.reset(); });
    shell_->clear_events();
    check_with(c.reply);
    with_state([&](Runtime& r) {
      EXPECT_EQ(r.update_notice, c.installs ? std::optional(offered_notice()) : std::nullopt);
    });
    EXPECT_EQ(runtime_updates().size(), c.installs ? 1u : 0u);
  }
  // Each redirect was answered once and not followed.
  EXPECT_EQ(site_.requests().size(), std::size(cases));
}

// Talks to the transport directly, since the cycle shows just that no notice came. The answer is
// still a response with its status, but marked incomplete and with an empty body: even the "{"
// that the site did send is not handed on.
TEST_F(UpdateCheck, AnAnnouncedOversizeBodyIsNotRead) {
  Reply reply = Reply::stall_body(200, "{", 3s);
  reply.announced_length = kManifestBodyLimit + 1;
  site_.answer_manifest(reply);
  auto client = transport_->build_client();
  ASSERT_TRUE(client);
  platform::HttpRequest request{"GET", kSite + "release.json", {}, std::nullopt};
  request.body_limit = kManifestBodyLimit;

  auto outcome = (*client)->send(request);

  auto* response = std::get_if<platform::HttpResponse>(&outcome);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status, 200);
  EXPECT_FALSE(response->body_complete);
  EXPECT_EQ(response->body, "");
}

// The change is made to a fresh, valid manifest in each case, so a test can blame the result on
// that change alone.
struct MutationCase {
  const char* name;
  std::function<void(Json&)> mutate;
};

// These three return references into the given manifest, so edits land in it. They hold as long as
// the manifest lives and its platforms are not added to or removed.
Json& windows(Json& m) {
  return m["platforms"]["windows-x64"];
}
Json& macos(Json& m) {
  return m["platforms"]["macos-universal"];
}
Json& android(Json& m) {
  return m["platforms"]["android-arm64"];
}

// Captures the text by value, because the returned function outlives this call.
auto published(std::string at) {
  return [at](Json& m) { m["publishedAt"] = at; };
}

// Each case breaks one rule. A broken macOS or Android entry counts as much as a Windows one, and
// nothing of such a manifest may be applied.
TEST_F(UpdateCheck, AnyInvalidValueMakesTheWholeManifestIgnored) {
  // Dates are checked against the calendar: 2100 divides by 100 but not by 400, so it has no 29
  // February. "2024-01-+1T12:00:00Z" has the right length and separators, so it is caught just by
  // testing each digit place. Notes may take up to 500 bytes, and the ideographic space U+3000
  // counts as blank.
  const MutationCase cases[] = {
      {"schema 2", [](Json& m) { m["schemaVersion"] = 2; }},
      {"schema 0", [](Json& m) { m["schemaVersion"] = 0; }},
      {"29 February 2023", published("2023-02-29T12:00:00Z")},
      {"29 February 2100", published("2100-02-29T00:00:00Z")},
      {"year 1999", published("1999-12-31T23:59:59Z")},
      {"31 April", published("2024-04-31T00:00:00Z")},
      {"month 13", published("2024-13-01T00:00:00Z")},
      {"month 0", published("2024-00-01T00:00:00Z")},
      {"day 0", published("2024-01-00T00:00:00Z")},
      {"hour 24", published("2024-01-01T24:00:00Z")},
      {"minute 60", published("2024-01-01T12:60:00Z")},
      {"second 60", published("2024-01-01T12:00:60Z")},
      {"lower-case t", published("2024-01-01t12:00:00Z")},
      {"lower-case z", published("2024-01-01T12:00:00z")},
      {"space for T", published("2024-01-01 12:00:00Z")},
      {"fractional seconds", published("2024-01-01T12:00:00.5Z")},
      {"offset for Z", published("2024-01-01T12:00:00+00:00")},
      {"sign in a digit place", published("2024-01-+1T12:00:00Z")},
      {"Android version code 0", [](Json& m) { android(m)["versionCode"] = 0; }},
      {"minimum above version", [](Json& m) { windows(m)["minimumSupported"] = "0.3.1"; }},
      {"version of two parts", [](Json& m) { windows(m)["version"] = "0.3"; }},
      {"sha256 in capitals", [](Json& m) { windows(m)["sha256"] = std::string(64, 'A'); }},
      {"sha256 of 63", [](Json& m) { windows(m)["sha256"] = std::string(63, 'a'); }},
      {"sha256 not hex", [](Json& m) { windows(m)["sha256"] = std::string(64, 'g'); }},
      {"notes blank", [](Json& m) { windows(m)["notes"] = " \n\t\u3000"; }},
      {"notes of 501 bytes", [](Json& m) { windows(m)["notes"] = std::string(501, 'x'); }},
      {"notes with U+0007", [](Json& m) { windows(m)["notes"] = "a\u0007b"; }},
      {"notes with U+007F", [](Json& m) { windows(m)["notes"] = "a\u007fb"; }},
      {"notes with U+0085", [](Json& m) { windows(m)["notes"] = "a\u0085b"; }},
      {"address on http",
       [](Json& m) { windows(m)["url"] = "http://" + std::string(DOWNLOAD_HOST) + "/"; }},
      {"address on another host", [](Json& m) { windows(m)["url"] = "https://evil.example/"; }},
      {"address with a port",
       [](Json& m) { windows(m)["url"] = kSite.substr(0, kSite.size() - 1) + ":8443/"; }},
      {"address with a query", [](Json& m) { windows(m)["url"] = kSite + "?x=1"; }},
      {"invalid macOS entry", [](Json& m) { macos(m)["notes"] = ""; }},
      {"invalid Android entry", [](Json& m) { android(m)["sha256"] = "00"; }},
      {"unknown key", [](Json& m) { m["extra"] = true; }},
      {"unknown key in an entry", [](Json& m) { windows(m)["size"] = 1; }},
      {"missing key", [](Json& m) { windows(m).erase("notes"); }},
      {"unknown platform", [](Json& m) { m["platforms"]["linux-x64"] = windows(m); }},
  };
  const UpdateNotice earlier{"0.2.20", false, "旧通知", kSite};
  for (const MutationCase& c : cases) {
    SCOPED_TRACE(c.name);
    with_state([&](Runtime& r) { r.update_notice = earlier; });
    shell_->clear_events();
    // Newer and mandatory, so if it were accepted in spite of the fault, it would replace the
    // notice, set the flag and the error and write the file. A harmless manifest would leave
    // several of the checks below with nothing to catch.
    Json m = manifest("0.3.0", "0.2.20", true);
    c.mutate(m);

    check_with(Reply::json(200, m.dump()));

    with_state([&](Runtime& r) {
      EXPECT_EQ(r.update_notice, earlier);
      EXPECT_FALSE(r.update_required);
      EXPECT_EQ(r.error, "");
    });
    EXPECT_THAT(runtime_updates(), ::testing::IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "mandatory-update.json"));
  }
  // The same holds for a body that is no JSON at all; the notice set by the last case must still
  // be there.
  check_with(Reply::json(200, "not json"));
  with_state([&](Runtime& r) { EXPECT_EQ(r.update_notice, earlier); });
}

TEST_F(UpdateCheck, EdgeValuesThatStillPass) {
  // The near side of the limits in the test above: 2000 divides by 400 and so has a 29 February,
  // 500 bytes is the longest text for notes, a minimum may equal the version, and port 443 may be
  // written out.
  const MutationCase cases[] = {
      {"29 February 2000", published("2000-02-29T00:00:00Z")},
      {"last second of 9999", published("9999-12-31T23:59:59Z")},
      {"notes with tabs and line breaks", [](Json& m) { windows(m)["notes"] = "a\tb\r\nc"; }},
      {"notes with U+00A0", [](Json& m) { windows(m)["notes"] = "a\u00a0b"; }},
      {"notes of 500 bytes", [](Json& m) { windows(m)["notes"] = std::string(500, 'x'); }},
      {"notes with outer spaces", [](Json& m) { windows(m)["notes"] = "  x  "; }},
      {"version equal to minimum", [](Json& m) { windows(m)["minimumSupported"] = "0.3.0"; }},
      {"address with port 443",
       [](Json& m) { windows(m)["url"] = "https://" + std::string(DOWNLOAD_HOST) + ":443/x"; }},
  };
  for (const MutationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with no notice, so one found afterwards can come just from this manifest.
    with_state([](Runtime& r) { r.update_notice.reset(); });
    Json m = manifest();
    c.mutate(m);
    check_with(Reply::json(200, m.dump()));
    with_state([&](Runtime& r) {
      // A failed ASSERT leaves this lambda, not the test, and so guards the reads below from an
      // empty notice while the other cases still run.
      ASSERT_TRUE(r.update_notice.has_value());
      // Kept as the manifest wrote them, untrimmed.
      EXPECT_EQ(r.update_notice->notes, windows(m)["notes"].get<std::string>());
      EXPECT_EQ(r.update_notice->url, windows(m)["url"].get<std::string>());
    });
  }
}

struct DecisionCase {
  const char* name;
  Json manifest;
  bool required_before;
  bool connected;
  std::optional<UpdateNotice> expected_notice;
  bool expected_required;
  // Whether the page should be told. It is told when a notice is cleared too, not just when one is
  // installed.
  bool emits;
};

TEST_F(UpdateCheck, DecidesOnTheWindowsReleaseAndTellsThePage) {
  const UpdateNotice earlier{"0.2.20", false, "旧通知", kSite};
  // The parts of a version compare as numbers, so 0.2.9 is older than this client although 9 is
  // the larger digit. A minimum of 0.2.14 is above this client, which makes the release mandatory
  // though the manifest says false. Once an update is required, a release that is not newer
  // changes nothing, and a newer optional one is installed as mandatory.
  const DecisionCase cases[] = {
      {.name = "same version clears the notice",
       .manifest = manifest(std::string(CLIENT_VERSION), "0.2.0"),
       .required_before = false,
       .connected = false,
       .expected_notice = std::nullopt,
       .expected_required = false,
       .emits = true},
      {.name = "older version clears the notice",
       .manifest = manifest("0.2.9", "0.2.0"),
       .required_before = false,
       .connected = true,
       .expected_notice = std::nullopt,
       .expected_required = false,
       .emits = true},
      {.name = "newer, optional",
       .manifest = manifest("0.3.0", "0.2.0"),
       .required_before = false,
       .connected = true,
       .expected_notice = offered_notice(false),
       .expected_required = false,
       .emits = true},
      {.name = "newer, mandatory, connected",
       .manifest = manifest("0.3.0", "0.2.0", true),
       .required_before = false,
       .connected = true,
       .expected_notice = offered_notice(true),
       .expected_required = true,
       .emits = true},
      {.name = "newer, client below minimum",
       .manifest = manifest("0.3.0", "0.2.14"),
       .required_before = false,
       .connected = false,
       .expected_notice = offered_notice(true),
       .expected_required = true,
       .emits = true},
      {.name = "already required, same version",
       .manifest = manifest(std::string(CLIENT_VERSION), "0.2.0"),
       .required_before = true,
       .connected = false,
       .expected_notice = earlier,
       .expected_required = true,
       .emits = false},
      {.name = "already required, newer optional",
       .manifest = manifest("0.3.0", "0.2.0"),
       .required_before = true,
       .connected = true,
       .expected_notice = offered_notice(true),
       .expected_required = true,
       .emits = true},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Left over from an earlier mandatory case, these files would hide a missing write or fail a
    // case that should write none.
    std::filesystem::remove(data_dir() / "mandatory-update.json");
    std::filesystem::remove(data_dir() / "client-update-required");
    // The last case's core ends outside the state lock, as every core must.
    std::unique_ptr<CoreProcess> last_core;
    with_state([&](Runtime& r) {
      last_core = std::move(r.core);
      // Differs from what each manifest offers, so the checks can tell kept, cleared and replaced
      // apart.
      r.update_notice = earlier;
      r.update_required = c.required_before;
      r.status = "stopped";
      r.error = "";
      // A marker to show that the release check leaves this field alone, even where it makes the
      // update mandatory. enter_update_required, by contrast, clears it.
      r.migration_error = "kept";
    });
    // The old core must be gone before run_core() starts another for this case.
    last_core.reset();
    if (c.connected)
      run_core();
    const std::string status_before = c.connected ? "connected" : "stopped";
    shell_->clear_events();

    check_with(Reply::json(200, c.manifest.dump()));

    // The mandatory branch: files, flag and error.
    bool writes = c.expected_notice && c.expected_notice->mandatory && c.emits;
    // writes holds for three cases: both newer mandatory ones and the optional one met when an
    // update was already required. "Newer, optional" has a notice that is not mandatory, so it
    // expects no file and no error.
    with_state([&](Runtime& r) {
      EXPECT_EQ(r.update_notice, c.expected_notice);
      EXPECT_EQ(r.update_required, c.expected_required);
      // The connection and its status stay whatever the release says.
      EXPECT_EQ(r.status, status_before);
      EXPECT_EQ(r.core != nullptr, c.connected);
      EXPECT_EQ(r.error, writes ? UPDATE_REQUIRED_TEXT : "");
      EXPECT_EQ(r.migration_error, "kept");
    });
    // The payload is itself JSON, hence the quotes inside the raw string.
    EXPECT_EQ(runtime_updates(),
              c.emits ? std::vector<std::string>{R"("release")"} : std::vector<std::string>{});
    if (writes) {
      EXPECT_EQ(file_bytes(data_dir() / "client-update-required"), CLIENT_VERSION);
      // Compared byte for byte, so the order of the keys and the lack of spaces are part of what
      // is tested.
      EXPECT_EQ(file_bytes(data_dir() / "mandatory-update.json"),
                R"({"clientVersion":")" + std::string(CLIENT_VERSION) +
                    R"(","notice":{"version":"0.3.0","mandatory":true,)"
                    R"("notes":"修复若干问题","url":")" +
                    kSite + R"(download/kiv.exe"}})");
    } else {
      EXPECT_FALSE(std::filesystem::exists(data_dir() / "mandatory-update.json"));
    }
  }
}

TEST_F(UpdateCheck, PoisonedStateEndsTheCycleBeforeAnything) {
  // The cycle must stop before it stores the time, unlike after a failed request, so the day's
  // attempt is not used up.
  poison(*state_);
  run_update_check_cycle(app(), kNow);
  EXPECT_EQ(transport_->built, 0);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "last-update-check"));
}

}  // namespace
}  // namespace kiv
