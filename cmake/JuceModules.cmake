# pelago_juce: JUCE's modules compiled once for every test and benchmark program
# and for the project's JUCE libraries they link (shell, shell editor, panel
# view, machine description). The deliverables compile their own copy with the
# plug-in's configuration (cmake/Deliverables.cmake).
#
# A JUCE module target is a source-level library: whatever links it compiles
# the module's sources. The modules are therefore linked privately into this
# one static library, and their compile definitions and include folders are
# passed on to every target that links it. Like the project's libraries built
# on it, it is left out of `all` and built for the programs that link it.
add_library(pelago_juce STATIC EXCLUDE_FROM_ALL)
target_link_libraries(pelago_juce
  PRIVATE
    juce::juce_audio_processors
  PUBLIC
    juce::juce_recommended_config_flags
    juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
# One configuration for all of them: a standalone application with no web
# browser and no curl inside JUCE, modal loops allowed (the editors' call-outs),
# and JUCE's VST3 hosting for the programs that load the built bundle.
target_compile_definitions(pelago_juce
  PRIVATE
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_PLUGINHOST_VST3=1
  INTERFACE
    $<TARGET_PROPERTY:pelago_juce,COMPILE_DEFINITIONS>)
target_include_directories(pelago_juce INTERFACE $<TARGET_PROPERTY:pelago_juce,INCLUDE_DIRECTORIES>)
