# vexhost render --ffgl 1.6 against FFGL 2 at the same values: each case sets values as 0 ... 1
# in the 1.6 run and as the numbers they stand for in the other; every frame must agree within
# 2/255. Neither run sends host time or beat (a 1.6 host has none), and with FX_VAVI_CLOCK in the
# environment the plug-in's shader time then stands at 0 in both, so the frames compare.
#   -DVEXHOST=... -DPLUGIN=... -DPLUGIN16=<the library built for FFGL 1.6 hosts>
#   -DNAME=<VexSunwraith|VexEcho> -DOUT=<scratch folder>
# Each case: name|1.6 values|2 values (either may be empty)[|options of both runs[|16]]. A new
# size is a new instance in FFGL 1.6 and FF_RESIZE in FFGL 2: the frames after it agree as well.
# With "16" the 1.6 run is of PLUGIN16 as a host reads it that reads the table before code 1,
# and sends every value from the defaults it read then.
cmake_policy(SET CMP0007 NEW)
if(NAME STREQUAL "VexSunwraith")
  set(cases
      "defaults||"
      "table-first||||16"
      "tops|Clones=1 Bands=1 Blur=1 Inertia=1|Clones=4 Bands=120 Blur=20 Inertia=2"
      "middles|Spread=0.5 Scale=0.25 Glow=0.2 Warmth=0|Spread=0.3 Scale=0.975 Glow=0.3 Warmth=0"
      "options|Material=0.82 Debris=1 Render_Scale=1 Scope=0|Material=Sparks Debris=1 Render_Scale=50% Scope=0"
      "resized|Clones=1 Inertia=1|Clones=4 Inertia=2|--resize 7:240x136")
else()
  set(cases
      "defaults||"
      "table-first||||16"
      "tops|Echoes=1 Spacing=1 Fade=0|Echoes=5 Spacing=0.3 Fade=0.2"
      "options|Swing=0.25 Hue=0.1 Material=0.73 Debris=1 Motion_Mode=0.6|Swing=0.5 Hue=0.1 Material=Light Debris=1 Motion_Mode=Motion"
      "resized|Echoes=1|Echoes=5|--resize 7:240x136")
endif()
set(frames 12)
set(failed "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  set(both "")
  set(library16 "${PLUGIN}")
  set(order16 "")
  list(LENGTH parts fields)
  if(fields GREATER 3)
    list(GET parts 3 both)
    separate_arguments(both UNIX_COMMAND "${both}")
  endif()
  if(fields GREATER 4)
    set(library16 "${PLUGIN16}")
    set(order16 --table-first)
  endif()
  foreach(mode 1 2)
    list(GET parts ${mode} values)
    separate_arguments(values UNIX_COMMAND "${values}")
    set(sets "")
    foreach(value IN LISTS values)
      list(APPEND sets --set ${value})
    endforeach()
    set(ffgl 2)
    set(library "${PLUGIN}")
    set(order "")
    if(mode EQUAL 1)
      set(ffgl 1.6)
      set(library "${library16}")
      set(order ${order16})
    endif()
    set(dir "${OUT}/${name}/ffgl${ffgl}")
    file(REMOVE_RECURSE "${dir}")
    execute_process(COMMAND "${VEXHOST}" render "${library}" --ffgl ${ffgl} ${order} --no-time --size 320x180
                            --frames ${frames} --background none ${sets} ${both} --out "${dir}"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${name} in FFGL ${ffgl}: render failed (${rc}): ${err}")
    endif()
  endforeach()
  foreach(n RANGE 1 ${frames})
    string(LENGTH "000${n}" length)
    math(EXPR start "${length} - 4")
    string(SUBSTRING "000${n}" ${start} 4 number)
    set(frame "frame_${number}.png")
    execute_process(COMMAND "${VEXHOST}" compare "${OUT}/${name}/ffgl1.6/${frame}" "${OUT}/${name}/ffgl2/${frame}"
                            --tolerance 2 RESULT_VARIABLE rc OUTPUT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
    message(STATUS "${name} ${frame}: ${result}")
    if(NOT rc EQUAL 0)
      list(APPEND failed "${name}/${frame}")
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "FFGL 1.6 and 2 apart beyond 2/255: ${failed}")
endif()
