// Request bodies of the main page that hold a Blob, in the real program. WebKitGTK cannot hand such
// a body to the program as it is (it crashed the program whatever the Blob's size), so the page
// sends the bytes the body stands for: the service serves them, or refuses them when they are
// more than the route takes.
#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

class PageBodyTest : public PageScriptTest {};

TEST_F(PageBodyTest, BlobBodiesAreServedOrRefusedAsTooLarge) {
  auto result = run_page_script(R"JS(
    const mib = 1024 * 1024;
    const metadata = (id, size) => ({ id, created_at_ms: Date.now(), duration_ms: 1000, byte_length: size,
                                      mime_type: 'audio/wav', input_language: 'en', capture_state: 'complete' });
    const answer = async (reply) => ({ status: reply.status, body: await reply.json() });

    // One-shot uploads: a FormData whose audio is a Blob, under and over the upload limit.
    const upload = async (size) => {
      const id = crypto.randomUUID();
      const form = new FormData();
      form.append('metadata', JSON.stringify({ api_version: '1', data: metadata(id, size) }));
      form.append('audio', new Blob([new Uint8Array(size).fill(7)], { type: 'audio/wav' }), 'recording.wav');
      return { id, ...(await answer(await fetch('/api/v1/recordings', { method: 'POST', body: form }))) };
    };
    result.served = await upload(64 * mib);
    result.refused = await upload(72 * mib);

    // A resumable upload opened with a JSON Blob, then chunks sent as bare Blobs.
    const id = crypto.randomUUID();
    const audio = new Uint8Array(2 * mib).fill(9);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', audio));
    const sha256 = [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
    const base = '/api/v1/recordings/' + id + '/upload';
    const opened = await answer(await fetch(base, { method: 'POST', body: new Blob(
      [JSON.stringify({ api_version: '1', data: { metadata: metadata(id, audio.length), sha256 } })],
      { type: 'application/json' }) }));
    result.opened = opened.status;
    const chunk = async (start, end) => answer(await fetch(base, { method: 'PATCH', body: new Blob([audio.slice(start, end)]),
      headers: { 'Content-Type': 'application/octet-stream', 'Upload-Session': opened.body.data.session_id,
                 'Upload-Offset': String(start) } }));
    result.chunk_refused = await chunk(0, 2 * mib);
    result.chunk_served = await chunk(0, mib);
  )JS",
                                {}, {"QUORIN_MAX_UPLOAD_BYTES=" + std::to_string(70 * kMiB)});

  const auto& served = result["served"];
  ASSERT_EQ(served.value("status", 0), 201) << served.dump();
  auto stored = quorin::api::read_file(root / "Data" / "recordings" / served.value("id", "") / "audio");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 64 * kMiB);
  EXPECT_EQ(stored->find_first_not_of('\x07'), std::string::npos);

  // A recording past the upload limit is refused from its metadata, which arrives first; nothing
  // of it is kept.
  const auto& refused = result["refused"];
  EXPECT_EQ(refused.value("status", 0), 413) << refused.dump();
  EXPECT_EQ(refused["body"]["error"].value("message", ""),
            "Recording exceeds QUORIN_MAX_UPLOAD_BYTES; raise the server storage limit or upload a smaller file.");
  EXPECT_FALSE(fs::exists(root / "Data" / "recordings" / refused.value("id", "") / "audio"));

  EXPECT_EQ(result.value("opened", 0), 200) << result.dump().substr(0, 2000);
  EXPECT_EQ(result["chunk_refused"].value("status", 0), 400);
  EXPECT_EQ(result["chunk_refused"]["body"]["error"].value("message", ""),
            "Upload chunks must contain 1 byte to 1 MiB.");
  EXPECT_EQ(result["chunk_served"].value("status", 0), 200);
  EXPECT_EQ(result["chunk_served"]["body"]["data"].value("offset", 0), 1 * kMiB);
}

}  // namespace
}  // namespace quorin::e2e
