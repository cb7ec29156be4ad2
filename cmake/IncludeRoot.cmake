# qivo_include_root(TARGET FOLDER): TARGET's users reach FOLDER's headers as "FOLDER/x.h" and
# nothing else of the repository: the include root holds FOLDER/ with a link to each header.
function(qivo_include_root target folder)
    set(root ${CMAKE_BINARY_DIR}/include-${folder})
    file(REMOVE_RECURSE ${root})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/${folder}
         ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    foreach(h ${headers})
        get_filename_component(dir ${root}/${folder}/${h} DIRECTORY)
        file(MAKE_DIRECTORY ${dir})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder}/${h} ${root}/${folder}/${h} SYMBOLIC)
    endforeach()
    target_include_directories(${target} PUBLIC ${root})
endfunction()
