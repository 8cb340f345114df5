/*
 * Tests importing 3D models into a project: which dropped paths are accepted, which files must be
 * converted by Blender, where the result lands under the models folder, and how a worker thread
 * answers queued imports. Blender is replaced by shell scripts that ZEM_BLENDER or PATH points at,
 * so each test decides what the program prints, writes and returns. A typical test puts a source
 * in outside_, imports it into project_, then compares the returned project-relative path or error
 * text and the files left in the project. The worker tests add a job channel and a result channel,
 * with a pending count that falls as results are taken.
 */
#include "zem_editor_model/model_import.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zem_base/testing/log_capture.hpp"
#include "zem_base/testing/scoped_env.hpp"
#include "zem_editor_model/blender.hpp"
#include "zem_editor_model/testing/import_fixture.hpp"
#include "zem_render/model_asset.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace ma = zem_render::model_asset;
using testing::ImportFixture;
using testing::kPlainObj;

// Returns the bytes unchanged, and an empty string when the file can't be opened. The process
// check further down relies on that: an empty read of a /proc entry means the process is gone.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Both checks go by the path text alone; the test creates none of these files. The extension
// starts at the last dot of the last component and needs a name before it, so "..glb" (stem ".")
// is accepted while ".obj" counts as having no extension. "chair.obj." ends in a bare dot, which
// is an extension, but not a known one, so it gets the other message.
TEST(ModelDrop, ExtensionsAndObjPaths) {
  const std::string no_ext = "The dropped file has no model extension";
  const std::string other = "Zem can import OBJ, GLB, GLTF, FBX, USDZ and STL model files";
  struct Case {
    const char* path;
    std::string error;  // empty: accepted
  } drops[] = {
      {"Chair.FBX", ""}, {"chair.fbx", ""}, {"/a/b/chair.GlTf", ""}, {"x.usdz", ""},         {"x.stl", ""},
      {"x.glb", ""},     {"..glb", ""},     {"x.obj", ""},           {"archive.zip", other}, {"chair.obj.", other},
      {".obj", no_ext},  {"model", no_ext}, {"dir/..", no_ext},      {"dir/", no_ext},       {"", no_ext},
  };
  for (const auto& c : drops) {
    auto r = check_model_drop(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().to_string(), c.error) << c.path;
    }
  }
  // Case doesn't matter, and only the last component counts: "x.obj/y" is a file named y inside a
  // folder.
  struct ObjCase {
    const char* path;
    bool obj;
  } objs[] = {{"models/chair.obj", true},
              {"A.OBJ", true},
              {"..obj", true},
              {".obj", false},
              {"obj", false},
              {"..", false},
              {"x.objx", false},
              {"models/.obj", false},
              {"x.obj/y", false},
              {"", false},
              {"a.b.Obj", true}};
  for (const auto& c : objs) EXPECT_EQ(is_obj_path(c.path), c.obj) << c.path;
}

class ConversionTest : public ImportFixture {};

// An OBJ needs conversion when the first word of some line is exactly "mtllib", in lower case. The
// word may end the file, follow blanks or stand alone, but not sit behind a "#" or be part of a
// longer word.
TEST_F(ConversionTest, OnlyAnObjWithAMaterialLibraryLineGoesToBlender) {
  const std::string long_line(20000, 'x');
  struct Case {
    const char* name;
    // The U+3000 case shows that Unicode white space counts as blank, not just spaces and tabs. In
    // the buffer edge case, 8190 "#" and a newline fill bytes 0 to 8190, the three blanks take
    // 8191 to 8193, and the word starts at 8194, so the blanks straddle byte 8192.
    std::string text;
    bool convert;
  } cases[] = {
      {"plain", std::string(kPlainObj), false},
      {"first word", "mtllib chair.mtl\nv 0 0 0\n", true},
      {"after blanks", "v 0 0 0\n  \t mtllib chair.mtl\n", true},
      {"crlf", "v 0 0 0\r\nmtllib chair.mtl\r\n", true},
      {"alone on its line", "mtllib", true},
      {"after a long line", "# " + long_line + "\nmtllib a.mtl\n", true},
      {"across the buffer edge", std::string(8190, '#') + "\n   mtllib a.mtl\n", true},
      {"capitals", "MTLLIB chair.mtl\n", false},
      {"longer word", "mtllibs chair.mtl\n", false},
      {"not first", "# mtllib chair.mtl\n", false},
      {"ideographic space before", "\xE3\x80\x80mtllib a.mtl\n", true},
  };
  for (const auto& c : cases) {
    const fs::path p = outside_ / "scan.obj";
    put(p, c.text);
    auto r = model_needs_conversion(p);
    // The streamed text is evaluated only when the assertion fails, so error() isn't called on a
    // result that holds a value.
    ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.convert) << c.name;
  }
  // Other formats are never opened; an OBJ must be readable UTF-8 up to the
  // answer.
  EXPECT_EQ(model_needs_conversion(outside_ / "missing.glb"), true);
  // The upper-case suffix still marks an OBJ, so this file, unlike the GLB above, has to be opened
  // to find the answer.
  auto missing = model_needs_conversion(outside_ / "missing.OBJ");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "opening " + (outside_ / "missing.OBJ").string() + ": No such file or directory");
  // The lone 0xE9 byte comes before the mtllib line, so the scan meets it before it could have
  // answered true.
  put(outside_ / "latin1.obj", "v 0 0 0\n# caf\xE9\nmtllib a.mtl\n");
  auto bad = model_needs_conversion(outside_ / "latin1.obj");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find("line 2 is not valid UTF-8"), std::string::npos) << bad.error().to_string();
}

// A stand-in Blender that leaves a real model asset (made by the asset
// writer) in the output folder and records its arguments.
class StandInTest : public ImportFixture {
protected:
  // Shell text for a script body. The failure cases append further commands to it to damage a good
  // result after it has been written.
  std::string copy_asset() const { return stand_in_.copy_asset(); }

  testing::StandInBlender stand_in_{dir_.path()};
  // Initialised from stand_in_, so it must stay declared after it.
  fs::path asset_ = stand_in_.asset();
};

// Imports the same source twice. The second import must not touch the first, so both the folder
// and the manifest inside it take the next free name, chair-2.
TEST_F(StandInTest, ConvertedModelsArePublishedUnderFreeNames) {
  zem::testing::ScopedEnv blender("ZEM_BLENDER", script("good", copy_asset()).string());
  put(outside_ / "chair.glb", "glb");
  zem::testing::LogCapture log("zem_editor::model_import");
  EXPECT_EQ(import_model(outside_ / "chair.glb", project_), std::string("models/chair/chair.zmodel"));
  EXPECT_EQ(import_model(outside_ / "chair.glb", project_), std::string("models/chair-2/chair-2.zmodel"));
  // The whole tree is compared, so a staging folder or script left in models would fail the test
  // too.
  EXPECT_EQ(tree(), (std::set<std::string>{"models/", "models/chair/", "models/chair/chair.zmodel",
                                           "models/chair/frame-0-0.mesh", "models/chair-2/",
                                           "models/chair-2/chair-2.zmodel", "models/chair-2/frame-0-0.mesh"}));
  // The manifest is renamed from geometry.zmodel to the model's name, but its bytes stay as the
  // converter wrote them.
  EXPECT_EQ(read(project_ / "models/chair/chair.zmodel"), read(asset_ / "geometry.zmodel"));
  const std::string src = (outside_ / "chair.glb").string();
  // Each import logs the warning once, with the source path in front.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"warning|" + src + ": a warning", "warning|" + src + ": a warning"}));

  // Exactly the documented arguments, the script path inside the staging
  // folder of `models`.
  std::vector<std::string> args;
  std::ifstream in(dir_.path() / "args.txt");
  for (std::string line; std::getline(in, line);) args.push_back(line);
  // Two imports have run by now, so ten lines mean that the file holds the arguments of one run
  // and not of both.
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 6),
            (std::vector<std::string>{"--background", "--factory-startup", "--disable-autoexec", "--python-exit-code",
                                      "1", "--python"}));
  const fs::path script_path = args[6];
  EXPECT_EQ(script_path.filename(), "import.py");
  EXPECT_EQ(script_path.parent_path().parent_path(), project_ / "models");
  EXPECT_TRUE(script_path.parent_path().filename().string().starts_with(".tmp"));
  // ".tmp" and six more characters.
  EXPECT_EQ(script_path.parent_path().filename().string().size(), 10u);
  EXPECT_EQ(args[7], "--");
  EXPECT_EQ(args[8], src);
  // The output path is the tenth argument, which is why the script bodies in the next test write
  // to "${10}".
  EXPECT_EQ(args[9], (script_path.parent_path() / "geometry.zmodel").string());

  // A name of dots only imports as "model".
  put(outside_ / "..glb", "glb");
  EXPECT_EQ(import_model(outside_ / "..glb", project_), std::string("models/model/model.zmodel"));
  EXPECT_TRUE(leftovers().empty());
}

// The cases fail at different stages: Blender itself reports an error or writes nothing, the
// manifest can't be read or names a file it may not, or the output holds something other than a
// regular file. Whatever the stage, the staging folder must be gone afterwards.
TEST_F(StandInTest, FailedRunsLeaveNothingBehindAndSayWhy) {
  const std::string src = (outside_ / "chair.glb").string();
  put(src, "glb");
  struct Case {
    const char* name;
    // "${10}" is the manifest path that the importer asked for. The braces are needed, because a
    // shell reads $10 as $1 followed by a 0.
    std::string body;
    // Matched as a part of the message, since the manifest case ends in the parser's own words.
    // The cases also fix which output line is quoted: trailing blank lines and a carriage return
    // are dropped, "Error: ..." wins over a later "Blender quit", and a traceback's RuntimeError
    // wins over the "Error: script failed" line after it. The byte \377 can't occur in UTF-8 and
    // comes out as U+FFFD.
    std::string error;
  } cases[] = {
      {"traceback",
       "echo 'Traceback (most recent call last):' >&2\necho '  File \"import.py\", line 3' >&2\n"
       "printf 'RuntimeError: The file contains no importable mesh geometry\\r\\n\\n  \\n' >&2\nexit 1\n",
       "Could not import " + src + ". RuntimeError: The file contains no importable mesh geometry"},
      {"writes nothing", "exit 0\n",
       "Could not import " + src + ". Blender produced no mesh. Check that Blender 4.5 or newer is installed"},
      {"quits", "echo 'Read prefs'\necho 'Error: Not freed memory blocks'\necho 'Blender quit'\necho\nexit 0\n",
       "Could not import " + src + ". Error: Not freed memory blocks"},
      {"traceback on standard output",
       "echo 'Traceback (most recent call last):'\necho 'RuntimeError: This needs Blender 4.5 or newer (found 3.4.1)'\n"
       "echo\necho \"Error: script failed, file: 'import.py', exiting.\"\nexit 1\n",
       "Could not import " + src + ". RuntimeError: This needs Blender 4.5 or newer (found 3.4.1)"},
      {"sandboxed", "echo 'snap-confine has elevated permissions and is not confined' >&2\nexit 1\n",
       "Could not import " + src + ". snap-confine has elevated permissions and is not confined"},
      {"invalid bytes", "printf 'bad \\377 byte\\n' >&2\nexit 1\n",
       "Could not import " + src + ". bad \xEF\xBF\xBD byte"},
      {"manifest names an absent file", copy_asset() + "/bin/sed -i 's/frame-0-0.mesh/frame-0-1.mesh/' \"${10}\"\n",
       "the converted model is missing frame-0-1.mesh"},
      {"manifest names a file outside", copy_asset() + "/bin/sed -i 's#frame-0-0.mesh#../frame-0-0.mesh#' \"${10}\"\n",
       "invalid imported model file name"},
      {"links a file in", copy_asset() + "/bin/ln -s /etc/passwd \"$(/usr/bin/dirname \"${10}\")/passwd\"\n",
       "saving " + (project_ / "models" / "chair").string() + ": passwd is not a regular file"},
      {"unreadable manifest", "echo '{' > \"${10}\"\n", "reading imported model manifest: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zem::testing::ScopedEnv blender("ZEM_BLENDER", script(c.name, c.body).string());
    auto r = import_model(src, project_);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
    // The models folder itself may stay, but it must be empty.
    EXPECT_EQ(tree(), std::set<std::string>{"models/"});
  }
  // A set ZEM_BLENDER is used as given: a path that doesn't exist is an error of its own,
  // different from the advice to install Blender.
  zem::testing::ScopedEnv missing("ZEM_BLENDER", (dir_.path() / "no-such-blender").string());
  auto r = import_model(src, project_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "starting Blender at " + (dir_.path() / "no-such-blender").string() + ": No such file or directory");
  EXPECT_EQ(tree(), std::set<std::string>{"models/"});
}

TEST_F(StandInTest, BlenderIsLookedUpOnThePath) {
  // nullopt removes the variable for the length of the test, which leaves PATH as the only way to
  // find the program.
  zem::testing::ScopedEnv unset("ZEM_BLENDER", std::nullopt);
  const fs::path bin = dir_.path() / "bin";
  zem::testing::ScopedEnv path("PATH", bin.string());
  fs::create_directories(bin);
  put(outside_ / "chair.stl", "solid");
  // The folder on PATH is still empty here, so the lookup fails and the message names both
  // remedies.
  auto none = import_model(outside_ / "chair.stl", project_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(),
            "Install Blender 4.5 or newer for this format, or set ZEM_BLENDER to its executable");

  // The script's name becomes its file name, in the bin folder that PATH holds, so the same import
  // now succeeds.
  script("blender", copy_asset());
  EXPECT_EQ(import_model(outside_ / "chair.stl", project_), std::string("models/chair/chair.zmodel"));
  EXPECT_TRUE(leftovers().empty());
}

// The script starts a sleep in the background, records its process ID and waits for it. Stopping
// only the shell would leave that sleep running, so its end shows that the whole group was
// stopped.
TEST_F(StandInTest, ARunPastTheTimeLimitIsStoppedWithItsProcessGroup) {
  const fs::path pid_file = dir_.path() / "sleeper.pid";
  zem::testing::ScopedEnv blender(
      "ZEM_BLENDER", script("sleeper", "sleep 300 &\necho $! > '" + pid_file.string() + "'\nwait\n").string());
  fs::create_directories(dir_.path() / "out");
  // Calls the conversion step directly so that the limit can be one second. The source is never
  // created, as the script doesn't read it.
  auto r = convert_with_blender(outside_ / "chair.glb", dir_.path() / "out", std::chrono::seconds(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Could not import " + (outside_ / "chair.glb").string() +
                                       ". Blender did not finish within 1 second and was stopped");
  // The program's own child went with it.
  const std::string pid = read(pid_file).substr(0, read(pid_file).find('\n'));
  ASSERT_FALSE(pid.empty());
  // On Linux, this file shows the program name in parentheses and then the state letter, so ") Z "
  // marks a zombie. That counts as ended: the process was killed, and only its new parent has yet
  // to collect it.
  const fs::path stat = "/proc/" + pid + "/stat";
  // Waits at most 600 times 50 ms, which is 30 seconds, since the kill and the clean-up needn't be
  // finished when the conversion returns.
  for (int i = 0; i < 600; ++i) {
    std::string s = read(stat);
    if (s.empty() || s.find(") Z ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string s = read(stat);
  EXPECT_TRUE(s.empty() || s.find(") Z ") != std::string::npos) << s;
}

TEST_F(ImportFixture, PlainObjFilesAreCopiedOrUsedWhereTheyLie) {
  put(outside_ / "chair.obj", kPlainObj);
  EXPECT_EQ(import_model(outside_ / "chair.obj", project_), std::string("models/chair.obj"));
  EXPECT_EQ(import_model(outside_ / "chair.obj", project_), std::string("models/chair-2.obj"));
  EXPECT_EQ(read(project_ / "models/chair-2.obj"), kPlainObj);

  put(project_ / "props/chair.obj", kPlainObj);
  // A source already inside the project is used in place: its own relative path comes back and no
  // copy is made.
  EXPECT_EQ(import_model(project_ / "props/chair.obj", project_), std::string("props/chair.obj"));

  fs::create_directory_symlink(outside_, project_ / "linked");
  fs::create_symlink(outside_ / "chair.obj", project_ / "chair-link.obj");
  // These lie under the project root but are copied all the same: build and target folders, hidden
  // folders at any depth, and files reached through a link.
  const char* copied[] = {"build/chair.obj",        "target/chair.obj", ".hidden/chair.obj",
                          "props/.cache/chair.obj", "linked/chair.obj", "chair-link.obj"};
  // chair.obj and chair-2.obj are taken, and the import from props used up no name. The five
  // sources named chair therefore get chair-3 to chair-7, while chair-link keeps its own stem and
  // takes no number.
  int next = 3;
  for (const char* rel : copied) {
    SCOPED_TRACE(rel);
    // exists() follows links, so the two linked paths are already there and aren't written again.
    if (!fs::exists(project_ / rel)) put(project_ / rel, kPlainObj);
    const std::string stem = fs::path(rel).stem().string();
    auto r = import_model(project_ / rel, project_);
    ASSERT_TRUE(r) << r.error().to_string();
    const std::string want =
        stem == "chair" ? "models/chair-" + std::to_string(next++) + ".obj" : "models/" + stem + ".obj";
    EXPECT_EQ(*r, want);
    EXPECT_EQ(read(project_ / *r), kPlainObj);
  }
  EXPECT_TRUE(leftovers().empty());

  // An OBJ the reader refuses is not imported, in place or copied.
  put(project_ / "props/broken.obj", "v 0 0 0\nf 1 2 3\n");
  put(outside_ / "broken.obj", "v 0 0 0\nf 1 2 3\n");
  // Taken after both broken files are written, so that any copy the two refused imports made would
  // show up as a difference. Their face names vertices 2 and 3, but only one vertex is declared.
  const auto before = tree();
  EXPECT_FALSE(import_model(project_ / "props/broken.obj", project_));
  EXPECT_FALSE(import_model(outside_ / "broken.obj", project_));
  EXPECT_EQ(tree(), before);
}

// Both routes, copying an OBJ and converting a GLB, must refuse a models folder that is a link
// leading out of the project, and must do so before anything is written through it.
TEST_F(StandInTest, TheModelsFolderMustBeAFolderInsideTheProject) {
  zem::testing::ScopedEnv blender("ZEM_BLENDER", script("good", copy_asset()).string());
  put(outside_ / "chair.obj", kPlainObj);
  put(outside_ / "chair.glb", "glb");
  fs::create_directories(outside_ / "elsewhere");
  fs::create_directory_symlink(outside_ / "elsewhere", project_ / "models");
  for (const char* source : {"chair.obj", "chair.glb"}) {
    auto r = import_model(outside_ / source, project_);
    ASSERT_FALSE(r) << source;
    EXPECT_EQ(r.error().to_string(), "The models folder must stay inside the project");
    EXPECT_TRUE(fs::is_empty(outside_ / "elsewhere"));
  }
  // Removes the link itself, not the folder it points to, which makes room for a plain file of the
  // same name.
  fs::remove(project_ / "models");
  put(project_ / "models", "a file");
  auto r = import_model(outside_ / "chair.obj", project_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "creating " + (project_ / "models").string() + ": Not a directory");
}

// Takes results until none is pending, waiting for the worker thread.
std::vector<ModelImportResult> wait_for_results(ModelImportWorker& worker) {
  std::vector<ModelImportResult> all;
  // Gives up after 6000 rounds of 10 ms, about a minute. The caller then sees too few results and
  // fails instead of hanging.
  for (int i = 0; i < 6000 && worker.pending > 0; ++i) {
    for (auto& r : take_model_import_results(worker)) all.push_back(std::move(r));
    if (worker.pending > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return all;
}

// The middle job fails because table.obj is never created. The jobs around it show that a failure
// neither stops the worker nor upsets the order, and that each result brings back the placement it
// was queued with.
TEST_F(StandInTest, TheWorkerAnswersJobsInOrderWithTheirPlacement) {
  zem::testing::ScopedEnv blender("ZEM_BLENDER", script("good", copy_asset()).string());
  put(outside_ / "chair.glb", "glb");
  auto worker = spawn_model_import_worker();
  ASSERT_TRUE(worker) << worker.error().to_string();
  EXPECT_EQ(worker->pending, 0u);
  ASSERT_TRUE(queue_model_import(*worker, outside_ / "chair.glb", project_, PlacementRequest{"main.zscene"}));
  ASSERT_TRUE(queue_model_import(*worker, outside_ / "table.obj", project_, std::nullopt));
  ASSERT_TRUE(queue_model_import(*worker, outside_ / "chair.glb", project_, PlacementRequest{}));
  // Still three however far the worker has got, because a job stops counting only when its result
  // is taken.
  EXPECT_EQ(worker->pending, 3u);
  auto results = wait_for_results(*worker);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(worker->pending, 0u);
  EXPECT_EQ(results[0].outcome, std::string("models/chair/chair.zmodel"));
  EXPECT_EQ(results[0].placement, PlacementRequest{"main.zscene"});
  ASSERT_FALSE(results[1].outcome);
  const std::string table = (outside_ / "table.obj").string();
  // Errors that come through the worker start with "importing" and the source path, which the
  // direct import_model errors above don't have.
  EXPECT_EQ(results[1].outcome.error().to_string(),
            "importing " + table + ": opening " + table + ": No such file or directory");
  EXPECT_EQ(results[1].placement, std::nullopt);
  EXPECT_EQ(results[2].outcome, std::string("models/chair-2/chair-2.zmodel"));
  // An empty request isn't the same as none: the first job asked for placement without a scene,
  // the second asked for no placement.
  EXPECT_EQ(results[2].placement, PlacementRequest{});
  EXPECT_EQ(results[2].project_root, project_);
}

TEST_F(StandInTest, ImportsStartTheWorkerOnceAndPlainObjFilesGoThroughIt) {
  zem::testing::ScopedEnv blender("ZEM_BLENDER", script("good", copy_asset()).string());
  put(outside_ / "chair.glb", "glb");
  put(outside_ / "chair.obj", kPlainObj);
  std::optional<ModelImportWorker> worker;
  // The drop check comes first, so a refused file doesn't cost a thread.
  auto refused = begin_model_import(worker, outside_ / "chair.zip", project_, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Zem can import OBJ, GLB, GLTF, FBX, USDZ and STL model files");
  EXPECT_FALSE(worker);  // nothing to do, nothing started
  ASSERT_TRUE(begin_model_import(worker, outside_ / "chair.glb", project_, std::nullopt));
  ASSERT_TRUE(worker);
  ASSERT_TRUE(begin_model_import(worker, outside_ / "chair.obj", project_, PlacementRequest{}));
  // Two pending jobs on one worker show that the second import joined the running thread.
  EXPECT_EQ(worker->pending, 2u);
  auto results = wait_for_results(*worker);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].outcome, std::string("models/chair/chair.zmodel"));
  EXPECT_EQ(results[1].outcome, std::string("models/chair.obj"));
  EXPECT_EQ(results[1].placement, PlacementRequest{});
}

// Queueing on a worker whose thread has ended must start a new one, and must still answer the jobs
// that the old one took with it, ahead of the new job.
TEST_F(StandInTest, AStoppedWorkerIsReplacedAndItsLostJobsAreAnswered) {
  zem::testing::ScopedEnv blender("ZEM_BLENDER", script("good", copy_asset()).string());
  put(outside_ / "chair.glb", "glb");
  // A worker whose thread is gone after accepting one job it never answered.
  ModelImportWorker worker;
  {
    // Both thread-side ends live only in this block. The job can be queued while its receiver
    // exists; at the closing brace the receiver and the result sender are destroyed, and the job
    // is lost with them.
    auto [job_sender, job_receiver] = zem::make_channel<ModelImportJob>();
    auto [result_sender, result_receiver] = zem::make_channel<ModelImportResult>();
    worker.jobs = std::move(job_sender);
    worker.results = std::move(result_receiver);
    ASSERT_TRUE(queue_model_import(worker, outside_ / "lost.glb", project_, std::nullopt));
  }
  EXPECT_EQ(worker.pending, 1u);
  // This is the call that meets the closed channel. The lost job stays in the count, so pending
  // goes to 2 and not back to 1.
  ASSERT_TRUE(queue_model_import(worker, outside_ / "chair.glb", project_, PlacementRequest{"main.zscene"}));
  EXPECT_EQ(worker.pending, 2u);
  auto results = wait_for_results(worker);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(worker.pending, 0u);
  ASSERT_FALSE(results[0].outcome);
  // The message speaks of the stopped worker and not of a missing file, so the lost job was
  // reported and not tried again.
  EXPECT_EQ(results[0].outcome.error().to_string(),
            "importing " + (outside_ / "lost.glb").string() + ": the model import worker stopped");
  EXPECT_EQ(results[1].outcome, std::string("models/chair/chair.zmodel"));
}

TEST_F(StandInTest, TheWorkerEndsWhenNobodyTakesItsResults) {
  zem::testing::ScopedEnv blender("ZEM_BLENDER", script("good", copy_asset()).string());
  put(outside_ / "chair.glb", "glb");
  put(outside_ / "table.glb", "glb");
  auto [job_sender, job_receiver] = zem::make_channel<ModelImportJob>();
  auto [result_sender, result_receiver] = zem::make_channel<ModelImportResult>();
  // Drops the receiving end, so the first attempt to send a result fails.
  result_receiver = {};
  ASSERT_TRUE(job_sender.send({outside_ / "chair.glb", project_, std::nullopt}));
  ASSERT_TRUE(job_sender.send({outside_ / "table.glb", project_, std::nullopt}));
  // Closes the job channel once both jobs are in it. A loop that went on after the failed send
  // would then still end, and join() couldn't hang.
  job_sender = {};
  std::thread worker(model_import_worker_loop, std::move(job_receiver), std::move(result_sender));
  worker.join();
  // The first import finishes before its result is offered, so its files are there even though
  // nobody took the answer.
  EXPECT_TRUE(fs::exists(project_ / "models/chair/chair.zmodel"));
  EXPECT_FALSE(fs::exists(project_ / "models/table")) << "a job after the failed send was imported";
}

}  // namespace
}  // namespace zem_editor
