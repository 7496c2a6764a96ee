# Adding several accounts at once, in the window library (included by app/window/CMakeLists.txt
# once kestovar_window exists). Its state and work are BulkAccounts in the model
# (app/model/start/bulk_accounts.hpp).
target_sources(kestovar_window PRIVATE ${CMAKE_CURRENT_LIST_DIR}/bulk_accounts_view.cpp)
