# The two deliverables: the standalone program pelago-vx and the VST3 plug-in
# pelago-vx.vst3, both from one JUCE plug-in target.

juce_add_plugin(pelago-vx
  PRODUCT_NAME "pelago-vx"
  COMPANY_NAME "Orvik"
  PLUGIN_MANUFACTURER_CODE Orvk
  PLUGIN_CODE Qzbt
  VERSION 0.1.1
  IS_SYNTH TRUE
  NEEDS_MIDI_INPUT TRUE
  NEEDS_MIDI_OUTPUT TRUE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS TRUE
  VST3_CATEGORIES Instrument Synth
  FORMATS VST3 Standalone
  COPY_PLUGIN_AFTER_BUILD FALSE)

target_sources(pelago-vx PRIVATE ${PROJECT_SOURCE_DIR}/shell/PluginEntry.cpp)

target_compile_definitions(pelago-vx PUBLIC
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=1
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_MODAL_LOOPS_PERMITTED=1)

target_link_libraries(pelago-vx
  PRIVATE
    orvik_shell
    orvik_shell_editor
    virusc_panel
    orvik_resources
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_gui_extra
    PkgConfig::JUCE_SYSTEM_LIBS
  PUBLIC
    juce::juce_recommended_config_flags
    juce::juce_recommended_lto_flags)

# JUCE 7.0.5's network code still calls a libcurl function that Debian's libcurl
# marks deprecated; the warning is JUCE's own, so it is silenced for that file only.
set_source_files_properties(${JUCE_MODULES_DIR}/juce_core/juce_core.cpp
  TARGET_DIRECTORY pelago-vx
  PROPERTIES COMPILE_OPTIONS -Wno-deprecated-declarations)
