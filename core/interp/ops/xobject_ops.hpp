// XObjects, forms and inline images. A form runs its content with the same
// interpreter and device inside a figure, and leaves its caller's state as
// it found it. Forms are guarded by object (a form is not run inside a run
// of the same form object, whatever names it is drawn under; a stream
// without an object number is matched by its resource name), by depth
// (kMaxFormDepth) and by the page's budget (kMaxPageContentBytes,
// kMaxPageResourceEntries): past any of them the form is skipped, the page
// goes on, and the page's result carries a notice of the limit. A form is
// decoded no further than the content budget left, and the form that
// crosses it runs up to it, with the content budget's notice.
#pragma once

namespace marlven {

namespace interp_detail {

// The first N items of an array of at least N items, when all are numbers.
template <std::size_t N>
inline bool first_numbers(const PDFObject* o, double (&v)[N]) {
  const PdfArray* a = o ? o->if_array() : nullptr;
  if (!a || a->size() < N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const PDFObject& e = (*a)[i];
    if (const std::int64_t* n = e.if_int()) {
      v[i] = static_cast<double>(*n);
    } else if (const double* r = e.if_real()) {
      v[i] = *r;
    } else {
      return false;
    }
  }
  return true;
}

// The first four numbers of an array of at least four items, all numbers.
inline std::optional<Rect> parse_bbox(const PDFObject* o) {
  double v[4];
  if (!first_numbers(o, v)) return std::nullopt;
  return Rect{v[0], v[1], v[2], v[3]};
}

// The first six numbers of an array of at least six items, else identity.
inline Matrix parse_matrix(const PDFObject* o) {
  double v[6];
  if (!first_numbers(o, v)) return MATRIX_IDENTITY;
  return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

}  // namespace interp_detail

template <PageDevice D>
void PDFPageInterpreter<D>::do_Do(OperandStack& ops) {
  const std::optional<std::string> name = pop_name(ops);
  if (!name) return;
  xobj_debug_line("Do XObject: ", *name);
  // Shared: a form's resources written in its dictionary are held, not
  // copied, for each of its runs.
  const std::shared_ptr<const PDFStream> xobj = resources_->shared_xobject(*name);
  if (!xobj) return;
  const std::string* subtype = xobj->get("Subtype") ? xobj->get("Subtype")->if_name() : nullptr;
  if (!subtype) return;
  if (*subtype == "Form" && xobj->get("BBox")) {
    do_form(*name, xobj);
  } else if (*subtype == "Image" && xobj->get("Width") && xobj->get("Height")) {
    do_image(*name, *xobj);
  }
}

template <PageDevice D>
void PDFPageInterpreter<D>::do_image(const std::string& name, const PDFStream& stream) {
  device_->begin_figure(name, Rect{0, 0, 1, 1}, MATRIX_IDENTITY);
  device_->render_image(name, stream);
  device_->end_figure(name);
}

template <PageDevice D>
void PDFPageInterpreter<D>::do_form(const std::string& name, const std::shared_ptr<const PDFStream>& form) {
  const PDFStream& stream = *form;
  for (const FormFrame& outer : xobj_stack_) {
    if (outer.same_form(stream, name)) {
      ++stats_.forms_skipped_recursive;
      xobj_debug_line("Skip recursive Form XObject: ", name);
      return;
    }
  }
  if (xobj_stack_.size() >= kMaxFormDepth) {
    ++stats_.forms_skipped_depth;
    xobj_debug_line("Skip Form XObject nested too deep: ", name);
    return;
  }
  if (const std::optional<NoticeKind> spent = budget_spent()) {
    ++stats_.forms_skipped_budget;
    if (*spent == NoticeKind::ResourceBudget) ++stats_.forms_skipped_entries;
    xobj_debug_line("Skip Form XObject past the page budget: ", name);
    return;
  }
  // A cancelled call runs no further form: nobody reads the page.
  if (meter_ && meter_->cancelled()) return;
  xobj_debug_line("Do Form XObject: ", name);
  const std::optional<Rect> bbox = interp_detail::parse_bbox(stream.get("BBox"));
  if (!bbox) return;
  const Matrix matrix = interp_detail::parse_matrix(stream.get("Matrix"));

  // The form's own resources, or those of the content that draws it; what
  // they hold directly is filed by the object that holds them (the form's
  // when they are written in its stream dictionary).
  std::shared_ptr<const PdfDict> form_resources;
  std::uint32_t resources_objid = 0;
  std::string resources_entry;
  if (const PDFObject* r = stream.get("Resources")) {
    if (const PdfDict* d = r->if_dict()) {
      form_resources = std::shared_ptr<const PdfDict>(form, d);
      resources_objid = stream.objid.value_or(0);
      resources_entry = "Resources";
    } else if (const PDFObjRef* ref = r->if_ref(); ref && doc_) {
      auto resolved = doc_->resolve_shared(*r);
      if (resolved) {
        SharedObject holder = std::move(*resolved);
        if (const PdfDict* d2 = holder ? object_dict(*holder) : nullptr) {
          form_resources = std::shared_ptr<const PdfDict>(holder, d2);
          resources_objid = ref->objid;
        }
      }
      // Run with the resources of the content that draws it, as a form
      // without /Resources is; told once a page.
      if (!form_resources && lost_form_resources_.insert(ref->objid).second) {
        const std::string reason =
            resolved ? std::string("not a dictionary") : notice_reason(resolved.error(), ref->objid);
        device_->add_notice(PageNotice(NoticeKind::FormResourcesUnreadable, 0, 0,
                                       "/" + notice_quote(name) + ": its " + with_object_mark("resources", ref->objid) +
                                           " cannot be read: " + reason,
                                       ref->objid));
      }
    }
  }
  if (!form_resources) {
    form_resources = resources_->shared_dict();
    resources_objid = resources_->objid();
    resources_entry = resources_->entry();
  }

  // Decoded no further than the page's content budget lets it run.
  const FormContentCache::Content data = caches_->forms().content(
      stream, doc_, meter_, static_cast<std::size_t>(std::min<std::uint64_t>(content_left(), kMaxDecodedStreamBytes)));
  if (!data.bytes) {
    xobj_debug_line("Do Form XObject: ", name, " decode failed");
    return;
  }
  xobj_debug_line("Do Form XObject: ", name, " data len " + std::to_string(data.bytes->size()));
  // A form decoded short of its data (now or by an earlier run) is told as
  // a cut content stream is: what it lost past the cut is not run.
  content_cuts_.bound_reached |= data.cuts.bound_reached;
  content_cuts_.stream_cut |= data.cuts.stream_cut;
  // Every run costs at least a fixed charge, so that many runs of empty
  // forms spend the budget too.
  if (data.bytes->size() < kFormRunMinCharge) stats_.content_bytes += kFormRunMinCharge - data.bytes->size();
  ++stats_.forms_run;

  InterpreterState saved = snapshot_state();
  xobj_stack_.push_back(FormFrame{stream.objid, stream.genno.value_or(0), name});
  device_->begin_figure(name, *bbox, matrix);
  init_resources(std::move(form_resources), resources_objid, resources_entry);
  init_state(mult_matrix(matrix, saved.ctm));
  std::vector<SharedBytes> streams;
  // The cached content stays alive through the run; its bytes are viewed
  // in place.
  streams.push_back(SharedBytes::view(data.bytes, data.bytes->data(), data.bytes->size()));
  execute(std::move(streams));
  device_->end_figure(name);
  xobj_stack_.pop_back();
  restore_state(std::move(saved));
}

template <PageDevice D>
typename PDFPageInterpreter<D>::InterpreterState PDFPageInterpreter<D>::snapshot_state() {
  InterpreterState s{std::move(gstack_), unsaved_q_,           ctm_,
                     textstate_,         graphicstate_,        std::exchange(curpath_, {}),
                     current_point_,     std::move(resources_)};
  // The path keeps its room while the form runs with a path of its own.
  s.path_cut = path_cut_;
  s.marks_open = std::exchange(marks_open_, 0);
  gstack_.clear();
  curpath_.clear();
  path_cut_ = false;
  return s;
}

template <PageDevice D>
void PDFPageInterpreter<D>::restore_state(InterpreterState saved) {
  retire_resources();
  gstack_ = std::move(saved.gstack);
  unsaved_q_ = saved.unsaved_q;
  ctm_ = saved.ctm;
  device_->set_ctm(ctm_);
  textstate_ = std::move(saved.text);
  graphicstate_ = std::move(saved.graphics);
  clear_path(true);  // the form's path
  curpath_ = std::move(saved.curpath);
  path_cut_ = saved.path_cut;
  current_point_ = saved.current_point;
  resources_ = std::move(saved.resources);
  // A span the form opened and left open ends with the form.
  if (actual_text_ && actual_text_depth_ > xobj_stack_.size()) actual_text_.reset();
  marks_open_ = saved.marks_open;
}

template <PageDevice D>
void PDFPageInterpreter<D>::do_inline_image(InlineImage& image) {
  PDFStream stream(inline_image_dict(image.dict), std::move(image.data));
  resources_->resolve_image(stream);
  const std::string name = "inline" + std::to_string(inline_image_id_++);
  device_->begin_figure(name, Rect{0, 0, 1, 1}, MATRIX_IDENTITY);
  device_->render_image(name, stream);
  device_->end_figure(name);
}

}  // namespace marlven
