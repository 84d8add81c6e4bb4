# The Windows Media half of REELKIT: the writer and TOWMV run on the picture
# layer (decoding, GDI stand-ins) and the Windows Media runtime stand-in.
target_link_libraries(reelkit_core PUBLIC platform_wmf platform_picture)
