#pragma once
// Every tool family, one registration function each, defined in its own folder
// src/Tools/<Family>/. ToolRegistry::registerAll() calls them in this order, so a
// later family's tool replaces an earlier one of the same name. A family not built
// yet registers nothing. A family's tests call its function alone.

namespace melko {

class ToolRegistry;
struct ToolContext;

void registerMetaTools(ToolRegistry& registry, const ToolContext& context);            // Version/
void registerConnectionTools(ToolRegistry& registry, const ToolContext& context);      // Connection/
void registerSessionTools(ToolRegistry& registry, const ToolContext& context);         // Session/
void registerRoleTools(ToolRegistry& registry, const ToolContext& context);            // Role/
void registerTrackTools(ToolRegistry& registry, const ToolContext& context);           // Track/
void registerClipTools(ToolRegistry& registry, const ToolContext& context);            // Clip/
void registerEditTools(ToolRegistry& registry, const ToolContext& context);            // Edit/
void registerTransportTools(ToolRegistry& registry, const ToolContext& context);       // Transport/
void registerArrangementTools(ToolRegistry& registry, const ToolContext& context);     // Arrangement/
void registerDeviceTools(ToolRegistry& registry, const ToolContext& context);          // Device/
void registerEQ8Tools(ToolRegistry& registry, const ToolContext& context);             // EQ8/
void registerBrowserTools(ToolRegistry& registry, const ToolContext& context);         // Browser/
void registerAudioTools(ToolRegistry& registry, const ToolContext& context);           // Audio/
void registerResonanceTools(ToolRegistry& registry, const ToolContext& context);       // Resonance/
void registerDrillDownTools(ToolRegistry& registry, const ToolContext& context);       // DrillDown/
void registerPitchTools(ToolRegistry& registry, const ToolContext& context);           // Pitch/
void registerControlSurfaceTools(ToolRegistry& registry, const ToolContext& context);  // ControlSurface/
void registerJobTools(ToolRegistry& registry, const ToolContext& context);             // Job/
void registerALSTools(ToolRegistry& registry, const ToolContext& context);             // ALS/
void registerWebSearchTools(ToolRegistry& registry, const ToolContext& context);       // WebSearch/
void registerOptionsViewTools(ToolRegistry& registry, const ToolContext& context);     // OptionsView/
void registerViewTools(ToolRegistry& registry, const ToolContext& context);            // View/
void registerSceneTools(ToolRegistry& registry, const ToolContext& context);           // Scene/
void registerRoutingTools(ToolRegistry& registry, const ToolContext& context);         // Routing/
void registerAudioMidiTools(ToolRegistry& registry, const ToolContext& context);       // AudioMidi/
void registerSampleTools(ToolRegistry& registry, const ToolContext& context);          // Sample/

}  // namespace melko
