# The program's hot functions side by side. Most real searches take well under a millisecond, and
# half of that went on the first touch of code pages spread over the whole binary (its layouts and
# threads make it 5 MB). With each function in a section of its own, lld places those that the real
# examples run (hot_functions.txt, written by tools/order_functions.sh) together at the start of the
# code. Only the order of functions changes, never their code. Without lld, or in the checking
# builds, the program links as before.
option(QUADSEEK_ORDER_FUNCTIONS "Link the program's hot functions together (needs lld)" ON)

set(QUADSEEK_FUNCTION_ORDER OFF)
set(QUADSEEK_HOT_FUNCTIONS ${PROJECT_SOURCE_DIR}/cmake/hot_functions.txt)
if(QUADSEEK_ORDER_FUNCTIONS AND EXISTS ${QUADSEEK_HOT_FUNCTIONS}
   AND NOT (QUADSEEK_SANITIZE OR QUADSEEK_COVERAGE OR QUADSEEK_TSAN OR QUADSEEK_FUZZ))
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" QUADSEEK_HAVE_LLD)
  if(QUADSEEK_HAVE_LLD)
    set(QUADSEEK_FUNCTION_ORDER ON)
    target_compile_options(quadseek_flags INTERFACE -ffunction-sections)
    message(STATUS "Function order: on (lld)")
  else()
    message(STATUS "Function order: off (install Debian's lld for it)")
  endif()
endif()

# Links TARGET with the hot functions first; unknown names in the list (another compiler's inlining)
# are skipped quietly.
function(quadseek_order_functions target)
  if(QUADSEEK_FUNCTION_ORDER)
    target_link_options(${target} PRIVATE -fuse-ld=lld "LINKER:--symbol-ordering-file=${QUADSEEK_HOT_FUNCTIONS}"
                        "LINKER:--no-warn-symbol-ordering")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QUADSEEK_HOT_FUNCTIONS})
  endif()
endfunction()
