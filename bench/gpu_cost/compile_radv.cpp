/*
 * Compiles each recorded program for two or more GPU families and gathers ACO's figures.
 * CompilePrograms writes every program's texts and their SPIR-V, lists them in jobs.txt, then runs
 * this executable again per family as a child. In the child, CompileJobs builds one Vulkan
 * graphics pipeline per job and writes the fragment stage's statistics, while ACO's cycle listing
 * goes to stderr after a "gpu_cost job" marker. The parent then reads both files back, through
 * ReadStats and SlowestWaves, keyed by the job name "p<id>_<k>". jobs.txt must be complete and
 * closed before the first child starts, and both sides must spell job names the same way.
 */
#include "compile_radv.h"

#include <sys/wait.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "families.h"
#include "loops.h"

namespace gpucost {

// std::system returns the shell's wait status, so any nonzero exit of the command, or a failure to
// start the shell, reads as false.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

namespace {

// The statement that starts at `at` (a for, while or do loop, a block or a plain statement): the
// end of it.
size_t StatementEnd(const std::string& s, size_t at);

// Counts `a` as one deeper and `b` as one shallower from `open`, and returns the index just past
// the `b` that brings the depth back to zero. For "(a(b)c)" with open 0 that is 7. A `open` of
// npos skips the loop and gives npos, as does text that never closes.
size_t Matching(const std::string& s, size_t open, char a, char b) {
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    if (s[i] == a) ++depth;
    if (s[i] == b && --depth == 0) return i + 1;
  }
  return std::string::npos;
}

// The cast to unsigned char keeps std::isspace defined for bytes above 127.
size_t SkipSpace(const std::string& s, size_t i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// For and while skip their parenthesised header and then take the statement after it as the body.
// Do takes its body, then the condition's parentheses, then the semicolon. For example, "for
// (i=0;i<3;++i) { x += i; } y;" from 0 ends just past the '}', because the semicolons inside the
// header are consumed by Matching.
size_t StatementEnd(const std::string& s, size_t at) {
  at = SkipSpace(s, at);
  if (at >= s.size()) return std::string::npos;
  if (s[at] == '{') return Matching(s, at, '{', '}');
  if (s.compare(at, 3, "for") == 0 || s.compare(at, 5, "while") == 0) {
    const size_t close = Matching(s, s.find('(', at), '(', ')');
    return close == std::string::npos ? close : StatementEnd(s, close);
  }
  if (s.compare(at, 2, "do") == 0) {
    const size_t body = StatementEnd(s, at + 2);
    if (body == std::string::npos) return body;
    const size_t cond = Matching(s, s.find('(', body), '(', ')');
    return cond == std::string::npos ? cond : s.find(';', cond) + 1;
  }
  const size_t semi = s.find(';', at);
  return semi == std::string::npos ? semi : semi + 1;
}

// The text with the loop at `marker` left out; empty when the marker is not there.
std::string WithoutLoop(const std::string& text, const char* marker) {
  // The loop is replaced by a lone ";" so that a loop standing as the body of an unbraced if or
  // else still leaves a statement there. A successful result always holds that ";", so an empty
  // string can only mean failure.
  const size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  const size_t end = StatementEnd(text, at);
  if (end == std::string::npos) return "";
  return text.substr(0, at) + ";" + text.substr(end);
}

// Binary mode writes the text byte for byte, with no newline translation.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Reads the file as 32-bit words in host byte order; a tail of fewer than 4 bytes is dropped.
std::vector<uint32_t> ReadWords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// What the pipeline layout and the fixed-function state need from a stage's SPIR-V: its
// descriptors (set, binding, whether a uniform block), its input locations (vertex) and its
// output locations (fragment).
struct Interface {
  // block is true for a Uniform-class variable, which becomes a uniform buffer; any other bound
  // variable becomes a combined image sampler.
  struct Descriptor {
    uint32_t set, binding;
    bool block;
  };
  std::vector<Descriptor> descriptors;
  std::set<uint32_t> inputs, outputs;
};

// Skips SPIR-V's five-word header. Each instruction's first word holds the opcode in its low 16
// bits and its word count in the high 16, which is how `i` steps to the next instruction. A count
// of zero stops the walk, which would otherwise loop forever.
Interface Reflect(const std::vector<uint32_t>& words) {
  Interface out;
  std::map<uint32_t, uint32_t> set, binding, location;
  std::map<uint32_t, uint32_t> storage;
  std::set<uint32_t> builtin;
  for (size_t i = 5; i < words.size();) {
    const uint32_t op = words[i] & 0xFFFF, count = words[i] >> 16;
    if (count == 0) break;
    if (op == 71 && count >= 4) {  // OpDecorate
      const uint32_t id = words[i + 1], decoration = words[i + 2];
      // The SPIR-V decorations DescriptorSet, Binding, Location and BuiltIn, each keyed by the
      // decorated id.
      if (decoration == 34) set[id] = words[i + 3];
      if (decoration == 33) binding[id] = words[i + 3];
      if (decoration == 30) location[id] = words[i + 3];
      if (decoration == 11) builtin.insert(id);
    }
    // OpVariable's words are result type, result id, storage class; the map goes from id to
    // storage class.
    if (op == 59 && count >= 4) storage[words[i + 2]] = words[i + 3];  // OpVariable
    i += count;
  }
  // Storage classes 0 and 2 (UniformConstant, Uniform) with a binding are descriptors, 1 is Input
  // and 3 is Output. A binding without a DescriptorSet decoration falls into set 0 through
  // map::operator[]. Built-ins are left out so that they claim no location.
  for (const auto& [id, cls] : storage) {
    if ((cls == 0 || cls == 2) && binding.count(id)) out.descriptors.push_back({set[id], binding[id], cls == 2});
    if (cls == 1 && location.count(id) && !builtin.count(id)) out.inputs.insert(location[id]);
    if (cls == 3 && location.count(id) && !builtin.count(id)) out.outputs.insert(location[id]);
  }
  return out;
}

// A Vulkan structure of the given type with every other member zero.
template <typename T>
T Vk(VkStructureType type) {
  // Value-initialisation zeroes every member, pNext included, so only the members set afterwards
  // matter.
  T t{};
  t.sType = type;
  return t;
}

// Returns 1 from the enclosing function, so it only fits functions returning int; the do-while(0)
// makes it a single statement after an unbraced if.
#define VK_OK(call)                                                          \
  do {                                                                       \
    const VkResult vkResult = (call);                                        \
    if (vkResult != VK_SUCCESS) {                                            \
      std::fprintf(stderr, "gpu_cost: %s failed (%d)\n", #call, vkResult);   \
      return 1;                                                              \
    }                                                                        \
  } while (0)

}  // namespace

// Runs in the child, whose environment picks the driver and family. It takes the first physical
// device only, so VK_INCOMPLETE is accepted when more exist.
int CompileJobs(const std::string& dir, const std::string& family) {
  auto app = Vk<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.apiVersion = VK_API_VERSION_1_2;
  app.pApplicationName = "gpu_cost";
  auto ici = Vk<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  ici.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  VK_OK(vkCreateInstance(&ici, nullptr, &instance));
  uint32_t count = 1;
  VkPhysicalDevice gpu = VK_NULL_HANDLE;
  const VkResult listed = vkEnumeratePhysicalDevices(instance, &count, &gpu);
  if ((listed != VK_SUCCESS && listed != VK_INCOMPLETE) || count == 0) {
    std::fprintf(stderr, "gpu_cost: no Vulkan device for %s\n", family.c_str());
    return 1;
  }
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(gpu, &props);
  const float priority = 1.0f;
  auto queue = Vk<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  // The pipeline-executable-properties feature and extension must both be enabled, or the
  // statistics queries below have nothing to return.
  auto stats = Vk<VkPhysicalDevicePipelineExecutablePropertiesFeaturesKHR>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR);
  stats.pipelineExecutableInfo = VK_TRUE;
  const char* extensions[] = {VK_KHR_PIPELINE_EXECUTABLE_PROPERTIES_EXTENSION_NAME};
  auto dci = Vk<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  dci.pNext = &stats;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &queue;
  dci.enabledExtensionCount = 1;
  dci.ppEnabledExtensionNames = extensions;
  VkDevice device = VK_NULL_HANDLE;
  VK_OK(vkCreateDevice(gpu, &dci, nullptr, &device));
  // Extension entry points are fetched per device; a null pointer means the driver offers no
  // statistics, and the child stops with 1.
  auto getProperties = reinterpret_cast<PFN_vkGetPipelineExecutablePropertiesKHR>(
      vkGetDeviceProcAddr(device, "vkGetPipelineExecutablePropertiesKHR"));
  auto getStatistics = reinterpret_cast<PFN_vkGetPipelineExecutableStatisticsKHR>(
      vkGetDeviceProcAddr(device, "vkGetPipelineExecutableStatisticsKHR"));
  if (!getProperties || !getStatistics) {
    std::fprintf(stderr, "gpu_cost: %s offers no pipeline statistics\n", props.deviceName);
    return 1;
  }
  std::ifstream jobs(dir + "/jobs.txt");
  // The first line names the device and starts with '#', which ReadStats skips.
  std::ofstream out(dir + "/stats-" + family + ".txt");
  out << "# " << props.deviceName << "\n";
  std::string name, vertPath, fragPath;
  while (jobs >> name >> vertPath >> fragPath) {
    // Marks where the job's cycle listing (ACO_DEBUG=perfinfo, on stderr) starts.
    std::fprintf(stderr, "gpu_cost job %s\n", name.c_str());
    const std::vector<uint32_t> vert = ReadWords(vertPath), frag = ReadWords(fragPath);
    const Interface vi = Reflect(vert), fi = Reflect(frag);
    // Descriptor set layouts: every set either stage names, bindings as the stages declare them.
    std::map<uint32_t, std::vector<VkDescriptorSetLayoutBinding>> sets;
    // Merges both stages into one layout per set. A binding already present is skipped, so the
    // vertex stage's entry wins, and ALL_GRAPHICS lets that one entry serve both stages.
    for (const Interface* in : {&vi, &fi})
      for (const auto& d : in->descriptors) {
        auto& list = sets[d.set];
        if (std::any_of(list.begin(), list.end(), [&](const auto& b) { return b.binding == d.binding; })) continue;
        list.push_back({d.binding, d.block ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                        1, VK_SHADER_STAGE_ALL_GRAPHICS, nullptr});
      }
    // Set layouts must be contiguous from 0, so the count is the highest set plus one. sets[s]
    // creates an empty entry for a gap, which gives a layout with no bindings; with sets {0, 2},
    // set 1 is empty.
    const uint32_t setCount = sets.empty() ? 0 : sets.rbegin()->first + 1;
    std::vector<VkDescriptorSetLayout> layouts(setCount);
    for (uint32_t s = 0; s < setCount; ++s) {
      auto lci = Vk<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
      lci.bindingCount = static_cast<uint32_t>(sets[s].size());
      lci.pBindings = sets[s].data();
      VK_OK(vkCreateDescriptorSetLayout(device, &lci, nullptr, &layouts[s]));
    }
    auto plci = Vk<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    plci.setLayoutCount = setCount;
    plci.pSetLayouts = layouts.data();
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VK_OK(vkCreatePipelineLayout(device, &plci, nullptr, &layout));

    // One RGBA8 attachment per fragment output.
    const uint32_t colours = fi.outputs.empty() ? 1 : *fi.outputs.rbegin() + 1;
    std::vector<VkAttachmentDescription> attachments(colours);
    std::vector<VkAttachmentReference> refs(colours);
    std::vector<VkPipelineColorBlendAttachmentState> blends(colours);
    for (uint32_t c = 0; c < colours; ++c) {
      attachments[c] = {0,
                        VK_FORMAT_R8G8B8A8_UNORM,
                        VK_SAMPLE_COUNT_1_BIT,
                        VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                        VK_ATTACHMENT_STORE_OP_STORE,
                        VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                        VK_ATTACHMENT_STORE_OP_DONT_CARE,
                        VK_IMAGE_LAYOUT_UNDEFINED,
                        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
      refs[c] = {c, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
      blends[c] = {};
      // The mask writes R, G, B and A; blendEnable stays zero from the value-initialisation.
      blends[c].colorWriteMask = 0xF;
    }
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = colours;
    subpass.pColorAttachments = refs.data();
    auto rpci = Vk<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    rpci.attachmentCount = colours;
    rpci.pAttachments = attachments.data();
    rpci.subpassCount = 1;
    rpci.pSubpasses = &subpass;
    VkRenderPass pass = VK_NULL_HANDLE;
    VK_OK(vkCreateRenderPass(device, &rpci, nullptr, &pass));

    VkShaderModule modules[2] = {};
    const std::vector<uint32_t>* code[2] = {&vert, &frag};
    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (int s = 0; s < 2; ++s) {
      auto mci = Vk<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
      mci.codeSize = code[s]->size() * 4;
      mci.pCode = code[s]->data();
      VK_OK(vkCreateShaderModule(device, &mci, nullptr, &modules[s]));
      stages[s] = Vk<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
      stages[s].stage = s == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
      stages[s].module = modules[s];
      stages[s].pName = "main";
    }
    std::vector<VkVertexInputAttributeDescription> attributes;
    // Every vertex input is read as four floats at offset 0 of one 16-byte binding. The pipeline
    // here is only built and queried, never drawn. With no inputs there is no binding either.
    for (uint32_t location : vi.inputs) attributes.push_back({location, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0});
    VkVertexInputBindingDescription binding{0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
    auto input = Vk<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    input.vertexBindingDescriptionCount = attributes.empty() ? 0 : 1;
    input.pVertexBindingDescriptions = &binding;
    input.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    input.pVertexAttributeDescriptions = attributes.data();
    auto assembly = Vk<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // Fixed 64 x 64 viewport and scissor; no dynamic state is declared, so both must be given
    // here.
    VkViewport viewport{0, 0, 64, 64, 0, 1};
    VkRect2D scissor{{0, 0}, {64, 64}};
    auto view = Vk<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    view.viewportCount = 1;
    view.pViewports = &viewport;
    view.scissorCount = 1;
    view.pScissors = &scissor;
    auto raster = Vk<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.lineWidth = 1;
    auto multisample = Vk<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    auto blend = Vk<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = colours;
    blend.pAttachments = blends.data();
    auto gci = Vk<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    // Without this flag the pipeline keeps no statistics for getStatistics to report.
    gci.flags = VK_PIPELINE_CREATE_CAPTURE_STATISTICS_BIT_KHR;
    gci.stageCount = 2;
    gci.pStages = stages;
    gci.pVertexInputState = &input;
    gci.pInputAssemblyState = &assembly;
    gci.pViewportState = &view;
    gci.pRasterizationState = &raster;
    gci.pMultisampleState = &multisample;
    gci.pColorBlendState = &blend;
    gci.layout = layout;
    gci.renderPass = pass;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VK_OK(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &gci, nullptr, &pipeline));

    auto info = Vk<VkPipelineInfoKHR>(VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR);
    info.pipeline = pipeline;
    uint32_t executables = 0;
    // The usual two calls: first the count, then the filled array, each element carrying its
    // sType.
    VK_OK(getProperties(device, &info, &executables, nullptr));
    std::vector<VkPipelineExecutablePropertiesKHR> list(executables, Vk<VkPipelineExecutablePropertiesKHR>(VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_PROPERTIES_KHR));
    VK_OK(getProperties(device, &info, &executables, list.data()));
    for (uint32_t e = 0; e < executables; ++e) {
      // Only fragment executables are written, one line per such executable, each line starting
      // with the job name.
      if (!(list[e].stages & VK_SHADER_STAGE_FRAGMENT_BIT)) continue;
      auto which = Vk<VkPipelineExecutableInfoKHR>(VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR);
      which.pipeline = pipeline;
      which.executableIndex = e;
      uint32_t n = 0;
      VK_OK(getStatistics(device, &which, &n, nullptr));
      std::vector<VkPipelineExecutableStatisticKHR> values(n, Vk<VkPipelineExecutableStatisticKHR>(VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR));
      VK_OK(getStatistics(device, &which, &n, values.data()));
      out << name;
      for (const auto& v : values) {
        std::string key = v.name;
        // Statistic names contain spaces, and the line is split on whitespace. ReadStats' keys
        // such as "Subgroups_per_SIMD" depend on this replacement.
        std::replace(key.begin(), key.end(), ' ', '_');
        double value = 0;
        // Every format becomes a double; an unhandled format is written as 0.
        switch (v.format) {
          case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_BOOL32_KHR: value = v.value.b32; break;
          case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_INT64_KHR: value = static_cast<double>(v.value.i64); break;
          case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR: value = static_cast<double>(v.value.u64); break;
          case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_FLOAT64_KHR: value = v.value.f64; break;
          default: break;
        }
        out << ' ' << key << '=' << value;
      }
      out << "\n";
    }
    // Each job's objects are destroyed before the next job, so the device holds only one job's
    // pipeline at a time.
    vkDestroyPipeline(device, pipeline, nullptr);
    for (VkShaderModule m : modules) vkDestroyShaderModule(device, m, nullptr);
    vkDestroyRenderPass(device, pass, nullptr);
    vkDestroyPipelineLayout(device, layout, nullptr);
    for (VkDescriptorSetLayout l : layouts) vkDestroyDescriptorSetLayout(device, l, nullptr);
  }
  vkDestroyDevice(device, nullptr);
  vkDestroyInstance(instance, nullptr);
  // 1 when the statistics stream failed at any point, even though every job was built.
  return out ? 0 : 1;
}

namespace {

// Converts a stage to SPIR-V; false with a note when glslangValidator refuses it.
bool ToSpirv(const std::string& path, const char* stage, const std::string& spv) {
  // Every resource gets a binding and location automatically (--amb, --aml). The vertex stage's
  // resources go into descriptor set 1, so its auto-mapped bindings cannot meet the fragment
  // stage's in CompileJobs' merge, which would keep only one of them. glslangValidator's output
  // goes to the .log file beside the source.
  const std::string command = std::string("glslangValidator -V -R --amb --aml --target-env vulkan1.2 ") +
                              (std::strcmp(stage, "vert") == 0 ? "--rsb vert 1 " : "") + "-S " + stage + " -o '" + spv +
                              "' '" + path + "' > '" + path + ".log' 2>&1";
  if (Run(command)) return true;
  std::fprintf(stderr, "gpu_cost: glslangValidator refuses %s (see %s.log)\n", path.c_str(), path.c_str());
  return false;
}

// ACO's cycle listing per job (ACO_DEBUG=perfinfo): the cycles of each instruction of each block
// of the fragment stage. One wave's latency as the slowest wave pays it: every block, whatever
// branch leads to it, at ACO's loop weights (8 turns, times 4 at the second depth, times 2 at
// each further one), which the frame model re-weights to the true turns as it does ACO's figure.
// ACO's own latency also weighs a block by the chance of the branches that lead to it (0.5 a
// uniform branch, 0.75 a divergent one, 0.25 the linear path around a divergent else).
std::map<std::string, double> SlowestWaves(const std::string& path) {
  // `depth` follows loop headers and exits as they are read, and `blockDepth` is the depth of the
  // block being summed.
  std::map<std::string, double> out;
  std::ifstream in(path);
  std::string line, job;
  bool listing = false;
  int depth = 0, blockDepth = 0;
  double sum = 0, block = 0;
  // Weights by depth: 0 gives 1, 1 gives 8, 2 gives 32, 3 gives 64. A block of 10 cycles at depth
  // 2 adds 320.
  auto weight = [](int d) { return d <= 0 ? 1.0 : d == 1 ? 8.0 : 32.0 * std::pow(2.0, d - 2); };
  // Adds the last open block and records the job's total. Clearing `job` means a later fragment
  // listing of the same job no longer qualifies, since a listing needs a non-empty job.
  auto finish = [&] {
    if (!listing) return;
    sum += block * weight(blockDepth);
    out[job] = sum;
    listing = false;
    job.clear();  // the first fragment listing of a job is its own
  };
  while (std::getline(in, line)) {
    if (line.rfind("gpu_cost job ", 0) == 0) {
      finish();
      job = line.substr(13);
    } else if (line.rfind("ACO shader stage: ", 0) == 0) {
      finish();
      // A new stage resets every counter, and only a fragment stage under a known job is summed.
      listing = !job.empty() && line.find("fragment") != std::string::npos;
      depth = blockDepth = 0;
      sum = block = 0;
    } else if (!listing) {
      continue;
    } else if (line.rfind("BB", 0) == 0) {
      // A new block starts, so the previous block is added at the depth it was read at.
      sum += block * weight(blockDepth);
      block = 0;
    } else if (line.rfind("/*", 0) == 0) {
      if (line.find("loop-header") != std::string::npos) ++depth;
      if (line.find("loop-exit") != std::string::npos) --depth;
      blockDepth = depth;
    } else if (line.rfind("\t(", 0) == 0) {
      // atof reads the leading number after "\t(" and stops at the first character that cannot
      // continue it.
      block += std::atof(line.c_str() + 2);
    } else {
      // Any other line ends the listing.
      finish();
    }
  }
  finish();
  return out;
}

// Turns each "name key=value ..." line into Stats. Unknown keys are ignored, absent ones stay 0,
// SGPR and VGPR spills are added together, and a repeated name keeps its last line.
std::map<std::string, Stats> ReadStats(const std::string& path) {
  std::map<std::string, Stats> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, pair;
    words >> name;
    Stats s;
    while (words >> pair) {
      const size_t eq = pair.find('=');
      const std::string key = pair.substr(0, eq);
      const double v = std::atof(pair.c_str() + eq + 1);
      if (key == "Instructions") s.instructions = v;
      if (key == "VGPRs") s.vgprs = v;
      if (key == "Subgroups_per_SIMD") s.waves = v;
      if (key == "Spilled_SGPRs" || key == "Spilled_VGPRs") s.spills += v;
      if (key == "Latency") s.latency = v;
      if (key == "Inverse_Throughput") s.throughput = v;
      if (key == "Branches") s.branches = v;
    }
    out[name] = s;
  }
  return out;
}

}  // namespace

// For each fragment program, job k is its text with the first k entries of p.loops left out. Each
// round removes the first loop of Loops(), not yet removed, whose marker the current text still
// has, and the rounds stop when none is left. recording.vertex.at throws when a fragment id has no
// vertex text.
bool CompilePrograms(const Recording& recording, const std::string& dir, const std::string& self,
                     std::map<GLuint, Program>& programs) {
  std::ofstream jobs(dir + "/jobs.txt");
  for (const auto& [id, fragment] : recording.fragment) {
    Program& p = programs[id];
    p.id = id;
    p.name = ProgramName(fragment);
    const std::string base = dir + "/p" + std::to_string(id);
    Write(base + ".vert", recording.vertex.at(id));
    if (!ToSpirv(base + ".vert", "vert", base + ".vert.spv")) return false;
    std::string text = fragment;
    for (int k = 0;; ++k) {
      const std::string path = base + "_" + std::to_string(k) + ".frag";
      Write(path, text);
      if (!ToSpirv(path, "frag", path + ".spv")) return false;
      jobs << "p" << id << "_" << k << " " << base << ".vert.spv " << path << ".spv\n";
      // The next listed loop this text still has.
      std::string next;
      for (size_t l = 0; l < Loops().size() && next.empty(); ++l) {
        // Indices already removed are passed over, so a marker that occurs twice is taken out only
        // once.
        if (std::find(p.loops.begin(), p.loops.end(), static_cast<int>(l)) != p.loops.end()) continue;
        next = WithoutLoop(text, Loops()[l].marker);
        if (!next.empty()) p.loops.push_back(static_cast<int>(l));
      }
      if (next.empty()) break;
      text = next;
    }
  }
  // The file must be flushed before the children read it.
  jobs.close();
  for (const Family& f : kFamilies) {
    const std::string listing = dir + "/aco-" + f.name + ".txt";
    // VK_ICD_FILENAMES limits the loader to RADV, and RADV_FORCE_FAMILY chooses the family.
    // nocache makes every pipeline compile again, so ACO prints each listing. The child's stderr,
    // listing and notes alike, goes into the listing file.
    const std::string command = "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/radeon_icd.x86_64.json RADV_FORCE_FAMILY=" +
                                std::string(f.name) + " RADV_DEBUG=nocache ACO_DEBUG=perfinfo '" + self +
                                "' compile '" + dir + "' " + f.name + " 2> '" + listing + "'";
    if (!Run(command)) {
      // Shows the child's own "gpu_cost:" notes, which sit among the listing lines.
      Run("grep '^gpu_cost:' '" + listing + "' >&2");
      std::fprintf(stderr, "gpu_cost: compiling for %s failed (see %s)\n", f.name, listing.c_str());
      return false;
    }
    std::map<std::string, Stats> stats = ReadStats(dir + "/stats-" + f.name + ".txt");
    // The slowest-wave figure is attached only to jobs that also have a statistics line.
    for (const auto& [job, cycles] : SlowestWaves(listing))
      if (stats.count(job)) stats[job].slowest = cycles;
    for (auto& [id, p] : programs)
      for (size_t k = 0; k <= p.loops.size(); ++k) {
        const auto found = stats.find("p" + std::to_string(id) + "_" + std::to_string(k));
        if (found == stats.end()) {
          std::fprintf(stderr, "gpu_cost: no statistics for program %u (%s) on %s\n", id, p.name.c_str(), f.name);
          return false;
        }
        // Every block at full weight is never less than ACO's weighted sum: else the listing was misread.
        if (found->second.slowest < 0.99 * found->second.latency) {
          std::fprintf(stderr, "gpu_cost: the cycle listing of program %u (%s) on %s does not match its latency\n", id,
                       p.name.c_str(), f.name);
          return false;
        }
        // Pushed in k order, so stats[family][k] is job k.
        p.stats[f.name].push_back(found->second);
      }
  }
  return true;
}

}  // namespace gpucost
