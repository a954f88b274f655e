/*
 * Builds one fixed repository snapshot and the diffs that go with it, entirely from constants, for
 * a demonstration. Paths and patch texts come first. Small helpers then turn them into list rows,
 * commit records and parsed diffs, and the builder at the end assembles both results. A list row
 * and its diff meet through the pair of path and change section, so both must be given the same
 * path constant and section. Commit ids, branch names and tags are likewise repeated by hand
 * across the lists, and the graph width is computed from the commits once they are in place.
 */
#include "sample/sample.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "repository/history.hpp"

namespace gc {
namespace {

// The people of the demonstration history; the first one is also the configured user.
struct Person {
    // Both views point at string literals, which live as long as the program, so a Person can be
    // copied or referenced freely.
    std::string_view name;
    std::string_view email;
};

// Also fills the snapshot's user name and email, so commits by this person carry the same identity
// as the configured user.
constexpr Person PERSON_A{"Ilse Marlow", "ilse.marlow@example.com"};
constexpr Person PERSON_B{"Tobin Achterberg", "tobin@example.com"};
constexpr Person PERSON_C{"Rosa Quintero", "rosa.quintero@example.com"};

// The merge summary, a stash message, the branch rows and the ref labels are built from this one
// name, so renaming it here keeps them in step.
constexpr std::string_view FEATURE_BRANCH = "feature/render-pipeline";
// Shared by the commit 7d6e5f4 and the tag v0.4.0, whose message repeats the commit summary.
constexpr std::string_view RELEASE_SUMMARY = "Release 0.4.0 \u2014 wgpu 0.19 migration";

// These paths serve both as list rows and as diff keys. Use the constant in both places: a path
// typed differently in one of them would leave a row without its diff.
constexpr std::string_view SCENE_PATH = "src/scene.rs";
constexpr std::string_view PIPELINE_PATH = "src/render/pipeline.rs";
constexpr std::string_view DEVICE_PATH = "src/gpu/device.rs";
// The old name of the renamed file. It is passed as the old path next to DEVICE_PATH and never
// forms a diff key of its own.
constexpr std::string_view ADAPTER_PATH = "src/gpu/adapter.rs";
constexpr std::string_view APP_PATH = "src/app.rs";
constexpr std::string_view MANIFEST_PATH = "Cargo.toml";
constexpr std::string_view BLIT_PATH = "src/legacy/blit.rs";
constexpr std::string_view DOCS_PATH = "docs/rendering.md";
constexpr std::string_view SHADER_PATH = "shaders/blur.wgsl";

// Patch texts exactly as git prints them for these changes (3 lines of context, rename
// detection on for the staged side), so the diff view shows what a real repository would.
constexpr std::string_view SCENE_PATCH = R"patch(diff --git a/src/scene.rs b/src/scene.rs
index 3fd2109..bcbbdad 100644
--- a/src/scene.rs
+++ b/src/scene.rs
@@ -31,7 +31,14 @@ impl Scene {
 
     pub fn clear(&mut self) {
         self.items.clear();
-        self.encoded.clear();
+        self.encoded = Vec::new();
+    }
+
+    /// Also drops the GPU buffer: after the surface is reconfigured the old
+    /// one may be far larger than the next frame needs.
+    pub fn reset(&mut self) {
+        self.clear();
+        self.vertex_buffer = None;
     }
 
     /// Flattens every item into one vertex list and uploads it, growing the
@@ -46,7 +53,8 @@ impl Scene {
         if !fits {
             self.vertex_buffer = Some(device.create_buffer(&wgpu::BufferDescriptor {
                 label: Some("scene vertices"),
-                size: bytes.len() as u64,
+                // Grow in powers of two so a slowly growing scene reallocates rarely.
+                size: (bytes.len() as u64).next_power_of_two(),
                 usage: wgpu::BufferUsages::VERTEX | wgpu::BufferUsages::COPY_DST,
                 mapped_at_creation: false,
             }));
)patch";

// A new file: the old side is /dev/null and the hunk header -0,0 +1,20 promises exactly 20 added
// lines, so adding or removing a line here means changing that count too. The list row for the
// same file shows 58.
constexpr std::string_view PIPELINE_PATCH = R"patch(diff --git a/src/render/pipeline.rs b/src/render/pipeline.rs
new file mode 100644
index 0000000..02d30ed
--- /dev/null
+++ b/src/render/pipeline.rs
@@ -0,0 +1,20 @@
+//! Render pipelines shared by the scene and post-processing passes.
+
+use std::collections::HashMap;
+
+/// Pipelines keyed by the surface format they were built for: a surface that is
+/// reconfigured with the same format keeps its pipelines.
+#[derive(Default)]
+pub struct PipelineCache {
+    pipelines: HashMap<wgpu::TextureFormat, wgpu::RenderPipeline>,
+}
+
+impl PipelineCache {
+    pub fn get_or_build(
+        &mut self,
+        format: wgpu::TextureFormat,
+        build: impl FnOnce(wgpu::TextureFormat) -> wgpu::RenderPipeline,
+    ) -> &wgpu::RenderPipeline {
+        self.pipelines.entry(format).or_insert_with(|| build(format))
+    }
+}
)patch";

// A rename with edits: the a/ side carries the old path and the b/ side the new one. The hunk
// covers 8 lines on each side, made of 3 context lines before, 2 replaced lines and 3 context
// lines after.
constexpr std::string_view DEVICE_PATCH = R"patch(diff --git a/src/gpu/adapter.rs b/src/gpu/device.rs
similarity index 92%
rename from src/gpu/adapter.rs
rename to src/gpu/device.rs
index d7251c8..aa1bb48 100644
--- a/src/gpu/adapter.rs
+++ b/src/gpu/device.rs
@@ -24,8 +24,8 @@ impl Gpu {
         let (device, queue) = adapter
             .request_device(
                 &wgpu::DeviceDescriptor {
-                    label: Some("renderer adapter"),
-                    required_features: wgpu::Features::empty(),
+                    label: Some("renderer device"),
+                    required_features: wgpu::Features::TIMESTAMP_QUERY,
                     required_limits: wgpu::Limits::default(),
                 },
                 None,
)patch";

// Calls scene.reset(), which the staged scene patch introduces, so the staged and unstaged changes
// read as one piece of work. The hunk removes 3 lines and adds 5, which takes it from 12 lines to
// 14.
constexpr std::string_view APP_PATCH = R"patch(diff --git a/src/app.rs b/src/app.rs
index 59f58fa..aa5fbf4 100644
--- a/src/app.rs
+++ b/src/app.rs
@@ -24,12 +24,14 @@ impl App {
         match event {
             WindowEvent::CloseRequested => return false,
             WindowEvent::Resized(size) => {
-                self.surface_config.width = size.width;
-                self.surface_config.height = size.height;
+                self.surface_config.width = size.width.max(1);
+                self.surface_config.height = size.height.max(1);
+                self.surface.configure(&self.gpu.device, &self.surface_config);
+                self.scene.reset();
                 self.window.request_redraw();
             }
             WindowEvent::RedrawRequested => {
-                self.render_legacy();
+                self.render();
             }
             _ => {}
         }
)patch";

// One line out and two in, around 6 context lines, gives the 7 and 8 of the hunk header. Here the
// patch agrees with the list row of 2 additions and 1 deletion.
constexpr std::string_view MANIFEST_PATCH = R"patch(diff --git a/Cargo.toml b/Cargo.toml
index f7bf6ef..7ce9650 100644
--- a/Cargo.toml
+++ b/Cargo.toml
@@ -6,7 +6,8 @@ license = "MIT OR Apache-2.0"
 
 [dependencies]
 anyhow = "1.0"
-bytemuck = "1.14"
+bytemuck = { version = "1.16", features = ["derive"] }
+glam = "0.27"
 log = "0.4"
 pollster = "0.3"
 wgpu = "0.19"
)patch";

// A deletion is the mirror of a new file: the new side is /dev/null with range +0,0, and the 41
// removed lines are the whole old file, matching the 41 deletions in its list row.
constexpr std::string_view BLIT_PATCH = R"patch(diff --git a/src/legacy/blit.rs b/src/legacy/blit.rs
deleted file mode 100644
index a45f85d..0000000
--- a/src/legacy/blit.rs
+++ /dev/null
@@ -1,41 +0,0 @@
-//! Full-screen blit from the offscreen target to the surface.
-
-pub struct Blit {
-    pipeline: wgpu::RenderPipeline,
-    sampler: wgpu::Sampler,
-}
-
-impl Blit {
-    pub fn new(device: &wgpu::Device, pipeline: wgpu::RenderPipeline) -> Self {
-        let sampler = device.create_sampler(&wgpu::SamplerDescriptor {
-            mag_filter: wgpu::FilterMode::Linear,
-            min_filter: wgpu::FilterMode::Linear,
-            ..Default::default()
-        });
-        Self { pipeline, sampler }
-    }
-
-    /// Builds a fresh bind group every frame; fine for one blit, wasteful for more.
-    pub fn draw(&self, device: &wgpu::Device, encoder: &mut wgpu::CommandEncoder, source: &wgpu::TextureView, target: &wgpu::TextureView) {
-        let bind_group = device.create_bind_group(&wgpu::BindGroupDescriptor {
-            label: Some("blit bind group"),
-            layout: &self.pipeline.get_bind_group_layout(0),
-            entries: &[
-                wgpu::BindGroupEntry { binding: 0, resource: wgpu::BindingResource::TextureView(source) },
-                wgpu::BindGroupEntry { binding: 1, resource: wgpu::BindingResource::Sampler(&self.sampler) },
-            ],
-        });
-        let mut pass = encoder.begin_render_pass(&wgpu::RenderPassDescriptor {
-            label: Some("blit"),
-            color_attachments: &[Some(wgpu::RenderPassColorAttachment {
-                view: target,
-                resolve_target: None,
-                ops: wgpu::Operations { load: wgpu::LoadOp::Load, store: wgpu::StoreOp::Store },
-            })],
-            ..Default::default()
-        });
-        pass.set_pipeline(&self.pipeline);
-        pass.set_bind_group(0, &bind_group, &[]);
-        pass.draw(0..3, 0..1);
-    }
-}
)patch";

// The file is listed as untracked, yet its patch has the form git uses for an added file, with
// /dev/null as the old side and 12 added lines.
constexpr std::string_view DOCS_PATCH = R"patch(diff --git a/docs/rendering.md b/docs/rendering.md
new file mode 100644
index 0000000..7aaa890
--- /dev/null
+++ b/docs/rendering.md
@@ -0,0 +1,12 @@
+# Rendering
+
+Each frame runs three stages on the GPU:
+
+1. **Scene pass**: draws the encoded scene into an offscreen target.
+2. **Blur pass**: a separable gaussian blur in two compute dispatches.
+3. **Present**: copies the result to the surface texture.
+
+Pipelines are built once per surface format by `PipelineCache` and are
+rebuilt only when the surface comes back with a different format. Bind
+groups are cached per material, so a frame creates none in steady state.
+Run `cargo run --release -- --trace` to capture one frame's GPU timings.
)patch";

// Another untracked file written as an addition; its 37 lines equal the count in the list row. The
// cost formula in the shader's opening comment works out, for radius 4, to 2 * 9 = 18 taps per
// pixel instead of 81.
constexpr std::string_view SHADER_PATCH = R"patch(diff --git a/shaders/blur.wgsl b/shaders/blur.wgsl
new file mode 100644
index 0000000..72d130c
--- /dev/null
+++ b/shaders/blur.wgsl
@@ -0,0 +1,37 @@
+// Separable gaussian blur: dispatched once with `direction` (1, 0) and once with
+// (0, 1), so a radius r costs 2(2r + 1) taps per pixel instead of (2r + 1)^2.
+
+struct Params {
+    direction: vec2<i32>,
+    radius: i32,
+    sigma: f32,
+}
+
+@group(0) @binding(0) var source: texture_2d<f32>;
+@group(0) @binding(1) var destination: texture_storage_2d<rgba8unorm, write>;
+@group(0) @binding(2) var<uniform> params: Params;
+
+fn weight(offset: i32) -> f32 {
+    let x = f32(offset);
+    return exp(-(x * x) / (2.0 * params.sigma * params.sigma));
+}
+
+@compute @workgroup_size(8, 8)
+fn main(@builtin(global_invocation_id) id: vec3<u32>) {
+    let size = vec2<i32>(textureDimensions(source));
+    let pixel = vec2<i32>(id.xy);
+    if (pixel.x >= size.x || pixel.y >= size.y) {
+        return;
+    }
+
+    var sum = vec4<f32>(0.0);
+    var total = 0.0;
+    // Clamped taps repeat the edge pixel, so the border does not darken.
+    for (var i = -params.radius; i <= params.radius; i++) {
+        let at = clamp(pixel + params.direction * i, vec2<i32>(0), size - 1);
+        let w = weight(i);
+        sum += textureLoad(source, at, 0) * w;
+        total += w;
+    }
+    textureStore(destination, pixel, sum / total);
+}
)patch";

// Additions come before deletions and both are plain integers, so swapped arguments would compile
// without complaint.
FileEntry entry(std::string_view path, ChangeSection section, ChangeKind kind, uint32_t additions,
                uint32_t deletions, std::optional<std::string_view> old_path = std::nullopt) {
    FileEntry file;
    file.path = std::string(path);
    // Without an old path the field keeps its default; in the lists below only the renamed file
    // passes one.
    if (old_path) file.old_path = std::string(*old_path);
    file.additions = additions;
    file.deletions = deletions;
    file.section = section;
    file.kind = kind;
    return file;
}

// Stored under the diff source of the list the file sits in, where the diff view looks it up.
void add_diff(DiffMap& diffs, std::string_view path, ChangeSection list, std::string_view patch,
              std::optional<std::string_view> old_path = std::nullopt) {
    // The language is chosen from the current path, so a renamed file is treated according to its
    // new name.
    FileDiff diff = parse_unified_diff(std::string(path), std::string(language_for_path(path)), patch);
    // Runs after parsing so that an explicitly given old path replaces whatever the parser put
    // there.
    if (old_path) diff.old_path = std::string(*old_path);
    // The key holds the new path, so the renamed file is found under src/gpu/device.rs. A second
    // diff for the same path and source would replace the first rather than be ignored.
    diffs.insert_or_assign(DiffKey{std::string(path), diff_source(list)}, std::move(diff));
}

// Rows are written as positional braces, so the order of these fields is part of how the history
// below reads; reordering them means reordering the values in each row.
struct CommitRow {
    std::string_view id;
    // An owned string, unlike the other text fields, because the merge commit's summary is joined
    // together at run time.
    std::string summary;
    std::string_view body;
    // Refers to one of the Person constants, so name and email are spelled out once for all
    // commits of that author.
    const Person& author;
    // Fixed text, not computed from time. Keep the two consistent by hand: the top two commits are
    // 11000 seconds apart, about three hours, which fits "2 hours ago" and "5 hours ago".
    std::string_view relative_time;
    int64_t time;
    // Ids of parent commits; empty for the first commit and two entries for a merge.
    std::vector<std::string> parents;
    std::vector<RefLabel> labels;
};

// Takes the row by value so that its summary, parents and labels can be moved into the record,
// while the views are copied into strings. The file list is not set here; the builder adds it
// afterwards where wanted.
CommitRecord commit(CommitRow row) {
    CommitRecord record;
    record.id = std::string(row.id);
    record.summary = std::move(row.summary);
    record.body = std::string(row.body);
    record.author_name = std::string(row.author.name);
    record.author_email = std::string(row.author.email);
    record.relative_time = std::string(row.relative_time);
    record.time = row.time;
    record.parents = std::move(row.parents);
    record.labels = std::move(row.labels);
    return record;
}

}  // namespace

// Takes no input and keeps no state between calls, so each call builds a fresh pair. The two
// halves belong together, since the keys of the diff map come from the rows of the snapshot.
std::pair<RepoSnapshot, DiffMap> build_sample_snapshot() {
    // Turned into a string because a string_view cannot be joined with + to build the names and
    // messages below.
    const std::string feature(FEATURE_BRANCH);
    const std::string origin_feature = "origin/" + feature;
    using S = ChangeSection;
    using K = ChangeKind;
    using L = RefLabelKind;

    RepoSnapshot snapshot;
    snapshot.name = "renderer";
    snapshot.workdir = "/var/workspace/renderer";
    // Agrees with the HEAD label on the top commit and with the branch row marked as current; a
    // change of head has to touch all three.
    snapshot.head_label = "main";
    snapshot.user_name = std::string(PERSON_A.name);
    snapshot.user_email = std::string(PERSON_A.email);

    // The lists show fixed figures; the patches are kept short for the diff view, which counts
    // its own lines, so the two need not agree.
    snapshot.staged = {
        entry(SCENE_PATH, S::Staged, K::Modified, 24, 6),
        entry(PIPELINE_PATH, S::Staged, K::Added, 58, 0),
        entry(DEVICE_PATH, S::Staged, K::Renamed, 3, 3, ADAPTER_PATH),
    };
    snapshot.unstaged = {
        entry(APP_PATH, S::Unstaged, K::Modified, 11, 4),
        entry(MANIFEST_PATH, S::Unstaged, K::Modified, 2, 1),
        entry(BLIT_PATH, S::Unstaged, K::Deleted, 0, 41),
    };
    snapshot.untracked = {
        entry(DOCS_PATH, S::Untracked, K::Untracked, 92, 0),
        entry(SHADER_PATH, S::Untracked, K::Untracked, 37, 0),
    };

    // One diff for each of the eight rows above, under the same path and section as its row. A new
    // row needs a matching call here.
    DiffMap diffs;
    add_diff(diffs, SCENE_PATH, S::Staged, SCENE_PATCH);
    add_diff(diffs, PIPELINE_PATH, S::Staged, PIPELINE_PATCH);
    add_diff(diffs, DEVICE_PATH, S::Staged, DEVICE_PATCH, ADAPTER_PATH);
    add_diff(diffs, APP_PATH, S::Unstaged, APP_PATCH);
    add_diff(diffs, MANIFEST_PATH, S::Unstaged, MANIFEST_PATCH);
    add_diff(diffs, BLIT_PATH, S::Unstaged, BLIT_PATCH);
    add_diff(diffs, DOCS_PATH, S::Untracked, DOCS_PATCH);
    add_diff(diffs, SHADER_PATH, S::Untracked, SHADER_PATCH);

    // Newest first, with children above their parents. The merge a1b2c3d lists main's own line,
    // b2c3d4e, as first parent and the feature tip 9f8e7d6 as second; the two lines meet again at
    // 7d6e5f4. Each parent id must name a commit further down.
    snapshot.commits = {
        commit({"a1b2c3d", "Merge branch '" + feature + "'",
                "Brings the new render pipeline onto main.\n"
                "\n"
                "Replaces the legacy blit path with a compute-driven blur\n"
                "and a reusable bind-group cache.",
                PERSON_A, "2 hours ago", 1719750000, {"b2c3d4e", "9f8e7d6"},
                {{"HEAD", L::Head}, {"main", L::LocalBranch}}}),
        commit({"9f8e7d6", "Add compute blur pass",
                "Separable gaussian blur in two passes, horizontal then vertical,\n"
                "dispatched from a compute pipeline instead of a fragment pass.",
                PERSON_B, "5 hours ago", 1719739000, {"3a2b1c0"}, {{feature, L::LocalBranch}}}),
        commit({"b2c3d4e", "Cache bind groups per material", "", PERSON_A, "yesterday", 1719660000, {"7d6e5f4"}, {}}),
        commit({"3a2b1c0", "Sketch the pipeline builder", "", PERSON_B, "yesterday", 1719655000, {"7d6e5f4"},
                {{origin_feature, L::RemoteBranch}}}),
        commit({"7d6e5f4", std::string(RELEASE_SUMMARY),
                "Moves surface setup to the 0.19 API, where the surface borrows its window.", PERSON_A,
                "2 days ago", 1719570000, {"5c4b3a2"}, {{"origin/main", L::RemoteBranch}, {"v0.4.0", L::Tag}}}),
        commit({"5c4b3a2", "Fix scene memory leak on resize",
                "The encoded scene wasn't reset between frames when the\nsurface was reconfigured.", PERSON_C,
                "3 days ago", 1719480000, {"2c3d4e5"}, {{"fix/scene-leak", L::LocalBranch}}}),
        commit({"2c3d4e5", "Hotfix: text shaping advance", "", PERSON_C, "4 days ago", 1719400000, {"8a9b0c1"},
                {{"v0.3.2", L::Tag}}}),
        commit({"8a9b0c1", "Initial renderer skeleton", "First commit. Window, surface, clear color.", PERSON_A,
                "1 week ago", 1719000000, {}, {{"v0.3.0", L::Tag}}}),
    };
    // Index 0 is the merge commit, so this must follow the assignment above and be revisited if a
    // newer commit is put on top.
    snapshot.commits[0].files = {entry(PIPELINE_PATH, S::Staged, K::Added, 58, 0)};
    // Needs the complete commit list, so it comes after it. Only the lane count is kept from the
    // result.
    snapshot.graph_width = build_history_graph(snapshot.commits).lane_count;

    // The second value is the branch tip and must be the id of the commit that carries the
    // matching label above. The two numbers are fixed figures rather than computed from the
    // history. The first flag is set for main alone, the second for the two origin/ branches.
    snapshot.branches = {
        {"main", "a1b2c3d", "origin/main", 2, 0, true, false},
        {feature, "9f8e7d6", origin_feature, 4, 1, false, false},
        {"fix/scene-leak", "5c4b3a2", std::nullopt, 1, 0, false, false},
        {"origin/main", "7d6e5f4", std::nullopt, 0, 0, false, true},
        {origin_feature, "3a2b1c0", std::nullopt, 0, 0, false, true},
    };
    // Each id matches the commit labelled with that tag. The last tag has no message, which
    // nullopt expresses.
    snapshot.tags = {
        {"v0.4.0", "7d6e5f4", std::string(RELEASE_SUMMARY)},
        {"v0.3.2", "2c3d4e5", "Hotfix: text shaping"},
        {"v0.3.0", "8a9b0c1", std::nullopt},
    };
    // The branch in the second field repeats the one named in the message, and the number follows
    // the position in the list, starting at 0 as git numbers its stashes.
    snapshot.stashes = {
        {"WIP on main: experiment with msaa", "main", 0},
        {"WIP on " + feature + ": bind group cache", feature, 1},
    };
    // The name origin is the prefix of the remote branches listed above, so renaming it means
    // renaming those too.
    snapshot.remotes = {
        {"origin", "git@git.internal.example.com:graphics/renderer.git"},
        {"upstream", "https://git.example.org/open-gfx/renderer.git"},
    };
    // The moves matter: named locals placed in a braced pair would otherwise be copied, with all
    // their commits and diffs.
    return {std::move(snapshot), std::move(diffs)};
}

}  // namespace gc
