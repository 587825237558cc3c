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

# The shell, its editor, the panel view and the machine's description are
# compiled into the plug-in's shared code, with the plug-in's JUCE
# configuration; the static libraries of those names are the tests' and
# benchmarks' build of the same sources on the shared JUCE modules
# (cmake/JuceModules.cmake). Their own include folders and definitions come
# along, and of what they link, everything but JUCE and the test hooks.
set(PELAGO_PLUGIN_CODE orvik_shell orvik_shell_editor virusc_panel orvik_artwork virusc_machine_info)
foreach(library IN LISTS PELAGO_PLUGIN_CODE)
  get_target_property(folder ${library} SOURCE_DIR)
  get_target_property(sources ${library} SOURCES)
  list(TRANSFORM sources PREPEND ${folder}/)
  target_sources(pelago-vx PRIVATE ${sources})
  get_target_property(includes ${library} INTERFACE_INCLUDE_DIRECTORIES)
  target_include_directories(pelago-vx PRIVATE ${includes})
  get_target_property(definitions ${library} INTERFACE_COMPILE_DEFINITIONS)
  if(definitions)
    target_compile_definitions(pelago-vx PRIVATE ${definitions})
  endif()
  get_target_property(libraries ${library} INTERFACE_LINK_LIBRARIES)
  list(REMOVE_ITEM libraries pelago_juce orvik_test_hooks ${PELAGO_PLUGIN_CODE})
  target_link_libraries(pelago-vx PRIVATE ${libraries})
endforeach()

target_link_libraries(pelago-vx
  PRIVATE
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
