# A few frames of the reference settings must stay within the oracle's tolerance: the full
# comparison is scripts/oracle-check.sh. Reads the options of each setting from settings.txt, so
# the frames are rendered exactly as the oracle's were.
#   -DVEXHOST=... -DPLUGIN=... -DORACLE=<tests/oracle> -DOUT=<scratch folder> [-DHISTORY_ONLY=ON]
# Each case: a setting's name and the last frame to render (a kept frame). The debris cases hold
# one material of each shape kind (Auto is Sparks; Viscous draws Water's droplets); Volume 3D is
# the one stage of the effect's program no other case switches on. HISTORY_ONLY leaves out the
# shapes that Auto's history already covers and the volume stage, for runs on other GL memory.
set(cases "defaults:32" "studio-motion:20" "inertia-2:32" "padded:10" "debris-auto:20" "motion-start:4"
          "sparks-start:4" "still-motion:10" "still-sparks:10")
if(NOT HISTORY_ONLY)
  list(APPEND cases "debris-fragment:20" "debris-solid:20" "debris-leaf:20" "debris-water:20" "debris-gas-fire:20"
       "debris-light:20" "debris-sand-dust:20" "debris-digital:20" "volume-3d-1:10")
endif()
set(tolerance 2)
file(STRINGS "${ORACLE}/settings.txt" lines REGEX "^[a-z]")
set(failed "")
foreach(case IN LISTS cases)
  string(REPLACE ":" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 last)
  set(options "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^${name}( +(.*))?$")
      separate_arguments(options UNIX_COMMAND "${CMAKE_MATCH_2}")
      list(FILTER options EXCLUDE REGEX "^@")  # the kept frames: those in the oracle's folder
    endif()
  endforeach()
  set(dir "${OUT}/${name}")
  file(REMOVE_RECURSE "${dir}")
  execute_process(COMMAND "${VEXHOST}" render "${PLUGIN}" --out "${dir}" --size 640x360 --frames ${last}
                          --background none ${options} WORKING_DIRECTORY "${ORACLE}/../.."
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: render failed (${rc}): ${err}")
  endif()
  file(GLOB kept RELATIVE "${ORACLE}/${name}" "${ORACLE}/${name}/frame_*.png")
  foreach(frame IN LISTS kept)
    string(REGEX REPLACE "frame_0*([0-9]+)\\.png" "\\1" n "${frame}")
    if(n GREATER last)
      continue()
    endif()
    execute_process(COMMAND "${VEXHOST}" compare "${ORACLE}/${name}/${frame}" "${dir}/${frame}" --tolerance ${tolerance}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
    message(STATUS "${name} ${frame}: ${result}")
    if(NOT rc EQUAL 0)
      list(APPEND failed "${name}/${frame}")
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "frames further than ${tolerance}/255 from the oracle: ${failed}")
endif()
