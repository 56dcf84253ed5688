// The device message types: four families in the band -100 to -364, created by name,
// number and grammar in a fixed order.
#include <plexcore/ipc/dev.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>

namespace {

// Registers message types from constant tables, one table per family. Each public init call hands
// a table to CreateFamily, which passes the rows to XmsgMtCreate from first to last; the
// inference, monitor and variable calls create the common family before their own. Nothing is
// remembered between calls, so a repeated call offers the same rows again. The last row of a table
// decides what the caller is told, which makes row order part of the behaviour.
struct DevType {
    const char *name;
    // Negative and unique within a family, but not across families: -202 is _get_yes_no_call in
    // kInference and _gdi_send_message in kMonitor and kVariable.
    X_INT4 num;
    const char *grammar; // "verbose" unless said
};

// Created by all four init calls. The numbers run from -100 to -162 with gaps, clear of the -201
// to -364 of the other tables, so no common type takes a number of theirs. QueueChanged in
// watch.cpp asks for _watch_msg_queue_insert and _watch_msg_queue_delete by name and sends nothing
// when it gets no type, so renaming those rows would silence it. _stdout_data stands last and so
// decides the result of XipcDevInitCommonMt.
constexpr DevType kCommon[] = {
    {"_typed_command", -100, "verbose"},
    {"_internal_command", -101, "verbose"},
    {"_interrupt", -102, "verbose"},
    {"_confirm_quit", -103, "verbose"},
    {"_do_quit", -104, "verbose"},
    {"_data_source_name", -105, "verbose"},
    {"_option_name", -106, "verbose"},
    {"_option_names_done", -107, "verbose"},
    {"_option_changed", -108, "verbose"},
    {"_current_time", -109, "verbose"},
    {"_current_state", -110, "verbose"},
    {"_time_format_name", -111, "verbose"},
    {"_time_to_string_call", -113, "verbose"},
    {"_time_to_string_result", -112, "verbose"},
    {"_cmd_file_name", -114, "verbose"},
    {"_dbase_saved", -115, "verbose"},
    {"_get_statement_call", -161, "verbose"},
    {"_get_statement_result", -160, "verbose"},
    {"_var_reset", -120, "verbose"},
    {"_var_created", -121, "verbose"},
    {"_var_destroyed", -122, "verbose"},
    {"_var_info_call", -124, "verbose"},
    {"_var_info_result", -123, "verbose"},
    {"_var_save_call", -126, "verbose"},
    {"_var_save_result", -125, "verbose"},
    {"_var_destroy", -127, "verbose"},
    {"_var_unlock_call", -129, "verbose"},
    {"_var_unlock_result", -128, "verbose"},
    {"_var_close", -130, "verbose"},
    {"_var_ready", -131, "verbose"},
    {"_var_table_info_call", -133, "verbose"},
    {"_var_table_info_result", -132, "verbose"},
    {"_dg_created", -140, "verbose"},
    {"_dg_destroyed", -141, "verbose"},
    {"_dg_list_info_call", -143, "verbose"},
    {"_dg_list_info_result", -142, "verbose"},
    {"_dg_info_call", -145, "verbose"},
    {"_dg_info_result", -144, "verbose"},
    {"_dg_save_call", -147, "verbose"},
    {"_dg_save_result", -146, "verbose"},
    {"_dg_destroy", -148, "verbose"},
    {"_watch_var_create", -150, "verbose"},
    {"_watch_var_changed", -151, "verbose"},
    {"_watch_var_destroy", -152, "verbose"},
    {"_watch_msg_queue_start", -153, "verbose"},
    {"_watch_msg_queue_stop", -154, "verbose"},
    {"_watch_msg_queue_insert", -155, "verbose"},
    {"_watch_msg_queue_delete", -156, "verbose"},
    {"_stdout_data", -162, "verbose"},
};

// In each pair the _result number is the _call number plus one: _rule_info_call is -217 and
// _rule_info_result is -216. The call row still comes first, so the rows are not in numeric order.
constexpr DevType kInference[] = {
    {"_get_yes_no_call", -202, "verbose"},
    {"_get_yes_no_result", -201, "verbose"},
    {"_legal_contexts", -205, "verbose"},
    {"_current_context", -207, "verbose"},
    {"_frame_stats", -208, "verbose"},
    {"_rule_compile_call", -211, "verbose"},
    {"_rule_compile_result", -210, "verbose"},
    {"_rule_edit", -226, "verbose"},
    {"_rule_created", -212, "verbose"},
    {"_rule_destroyed", -213, "verbose"},
    {"_rule_file_created", -214, "verbose"},
    {"_rule_file_destroyed", -215, "verbose"},
    {"_rule_info_call", -217, "verbose"},
    {"_rule_info_result", -216, "verbose"},
    {"_rule_save_call", -219, "verbose"},
    {"_rule_save_result", -218, "verbose"},
    {"_rule_destroy_call", -221, "verbose"},
    {"_rule_destroy_result", -220, "verbose"},
    {"_rule_file_info_call", -223, "verbose"},
    {"_rule_file_info_result", -222, "verbose"},
    {"_rule_browser_call", -225, "verbose"},
    {"_rule_browser_result", -224, "verbose"},
    {"_class_created", -232, "verbose"},
    {"_class_destroyed", -233, "verbose"},
    {"_class_file_created", -234, "verbose"},
    {"_class_file_destroyed", -235, "verbose"},
    {"_class_info_call", -237, "verbose"},
    {"_class_info_result", -236, "verbose"},
    {"_class_save_call", -239, "verbose"},
    {"_class_save_result", -238, "verbose"},
    {"_class_destroy_call", -241, "verbose"},
    {"_class_destroy_result", -240, "verbose"},
    {"_class_file_info_call", -243, "verbose"},
    {"_class_file_info_result", -242, "verbose"},
    {"_class_destroy_confirm_call", -245, "verbose"},
    {"_class_destroy_confirm_result", -244, "verbose"},
    {"_class_new", -246, "verbose"},
    {"_class_browser_call", -248, "verbose"},
    {"_class_browser_result", -247, "verbose"},
    {"_obj_created", -252, "verbose"},
    {"_obj_destroyed", -253, "verbose"},
    {"_obj_file_created", -254, "verbose"},
    {"_obj_file_destroyed", -255, "verbose"},
    {"_obj_info_call", -257, "verbose"},
    {"_obj_info_result", -256, "verbose"},
    {"_obj_save_call", -259, "verbose"},
    {"_obj_save_result", -258, "verbose"},
    {"_obj_destroy_call", -261, "verbose"},
    {"_obj_destroy_result", -260, "verbose"},
    {"_obj_info_file_call", -263, "verbose"},
    {"_obj_info_file_result", -262, "verbose"},
    {"_obj_new", -264, "verbose"},
    {"_type_created", -272, "verbose"},
    {"_type_destroyed", -273, "verbose"},
    {"_type_file_created", -274, "verbose"},
    {"_type_file_destroyed", -275, "verbose"},
    {"_type_info_call", -277, "verbose"},
    {"_type_info_result", -276, "verbose"},
    {"_type_save_call", -279, "verbose"},
    {"_type_save_result", -278, "verbose"},
    {"_type_destroy_call", -281, "verbose"},
    {"_type_destroy_result", -280, "verbose"},
    {"_type_file_info_call", -283, "verbose"},
    {"_type_file_info_result", -282, "verbose"},
    {"_type_new", -284, "verbose"},
    {"_att_save_call", -291, "verbose"},
    {"_att_save_result", -290, "verbose"},
    {"_att_info_call", -293, "verbose"},
    {"_att_info_result", -292, "verbose"},
    {"_att_destroy_call", -295, "verbose"},
    {"_att_destroy_result", -294, "verbose"},
    {"_att_new", -296, "verbose"},
    {"_kb_created", -300, "verbose"},
    {"_kb_destroyed", -301, "verbose"},
    {"_kb_info_call", -303, "verbose"},
    {"_kb_info_result", -302, "verbose"},
    {"_kb_remove_call", -305, "verbose"},
    {"_kb_remove_result", -304, "verbose"},
    {"_kb_save_call", -307, "verbose"},
    {"_kb_save_result", -306, "verbose"},
    {"_kb_comp_complete", -308, "verbose"},
    {"_kb_loaded", -309, "verbose"},
    {"_kb_set", -310, "verbose"},
    {"_init_file_created", -315, "verbose"},
    {"_init_file_destroyed", -316, "verbose"},
    {"_loopinit_file_created", -317, "verbose"},
    {"_loopinit_file_destroyed", -318, "verbose"},
    {"_init_info_call", -320, "verbose"},
    {"_init_info_result", -319, "verbose"},
    {"_loopinit_info_call", -322, "verbose"},
    {"_loopinit_info_result", -321, "verbose"},
    {"_init_save_call", -324, "verbose"},
    {"_init_save_result", -323, "verbose"},
    {"_loopinit_save_call", -326, "verbose"},
    {"_loopinit_save_result", -325, "verbose"},
    {"_init_destroy_call", -328, "verbose"},
    {"_init_destroy_result", -327, "verbose"},
    {"_loopinit_destroy_call", -330, "verbose"},
    {"_loopinit_destroy_result", -329, "verbose"},
    {"_init_compile_call", -332, "verbose"},
    {"_init_compile_result", -331, "verbose"},
    {"_loopinit_compile_call", -334, "verbose"},
    {"_loopinit_compile_result", -333, "verbose"},
    {"_watch_rule_queue", -340, "verbose"},
    {"_unwatch_rule_queue", -341, "verbose"},
    {"_watch_rule_queue_updated", -342, "verbose"},
    {"_watch_rule", -343, "verbose"},
    {"_unwatch_rule", -344, "verbose"},
    {"_watch_rule_changed", -345, "verbose"},
    {"_func_info_call", -351, "verbose"},
    {"_func_info_result", -350, "verbose"},
    {"_startup_complete", -360, "verbose"},
    {"_edit_state", -363, "verbose"},
    {"_edit_state_ack", -362, "verbose"},
    {"_primitive_types", -364, "verbose"},
};

// The first two rows equal those of kVariable in name, number and grammar, so these two types come
// out the same whichever family is created first. -203 is used in no other table.
constexpr DevType kMonitor[] = {
    {"_gdi_send_message", -202, "msg"},
    {"_gdi_send_message_result", -201, "bool str"},
    {"_gdi_app_name_set", -203, ""},
};

// Shares numbers with kInference under other names: -210 is _gdi_request_message here and
// _rule_compile_result there. If both families were created in one process, the number would stay
// with the one that came first. For _new_fds and _var_duplicate the _result row precedes its
// request.
constexpr DevType kVariable[] = {
    {"_gdi_send_message", -202, "msg"},
    {"_gdi_send_message_result", -201, "bool str"},
    {"_gdi_request_message", -210, "verbose"},
    {"_gdi_request_message_result", -209, "verbose"},
    {"_vargdi_closed", -212, "verbose"},
    {"_vargdi_closed_result", -211, "verbose"},
    {"_new_dsv", -214, "verbose"},
    {"_new_dsv_result", -213, "{ str str }"},
    {"_new_fds_result", -207, "verbose"},
    {"_new_fds", -208, "verbose"},
    {"_var_duplicate_result", -217, "verbose"},
    {"_var_duplicate", -218, "verbose"},
    {"_sub_dsv", -219, "{ str str }"},
};

// Creates each type of a family in order; a type whose name or number exists stays as it
// is. The result of the last creation, with its error when it failed; a failure before
// it leaves the caller's error alone.
template <size_t N> X_BOOL CreateFamily(const DevType (&family)[N]) {
    // Stops one row short, because the last row is created below with its error left in place. For
    // kMonitor N is 3: the loop takes rows 0 and 1, and row 2 is left for the end.
    for (size_t i = 0; i + 1 < N; i++) {
        X_INT4 state[X_ERR_STATE_WORDS];
        // Saved anew for each row, so that a restore goes back to the state just before that row's
        // creation.
        XutErrNumSave(state);
        // A refused row does not stop the family: the rows after it are still tried, and the
        // caller is not told.
        if (XmsgMtCreate(family[i].name, family[i].num, family[i].grammar) == nullptr)
            XutErrNumRestore(state);
    }
    const DevType &last = family[N - 1];
    // Nothing is restored here, since the caller reads this error after FALSE. TRUE says that the
    // last type was created, not that the rows before it were.
    return XmsgMtCreate(last.name, last.num, last.grammar) != nullptr ? TRUE : FALSE;
}

} // namespace

X_BOOL XipcDevInitCommonMt(void) {
    return CreateFamily(kCommon);
}

// Has no family of its own, so the result and the error are those of the common one.
X_BOOL XipcDevInitDaqMt(void) {
    return XipcDevInitCommonMt();
}

X_BOOL XipcDevInitIeMt(void) {
    // The result is dropped: a failure in the common family does not keep the inference types from
    // being created.
    XipcDevInitCommonMt();
    // The result hangs on _primitive_types, the last row.
    return CreateFamily(kInference);
}

// Works in the same order as XipcDevInitIeMt; the result is that of _gdi_app_name_set.
X_BOOL XipcDevInitMonMt(void) {
    XipcDevInitCommonMt();
    return CreateFamily(kMonitor);
}

// Here the result is that of _sub_dsv, whatever became of the common family.
X_BOOL XipcDevInitVarMt(void) {
    XipcDevInitCommonMt();
    return CreateFamily(kVariable);
}
