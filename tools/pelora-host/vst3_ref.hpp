// A host's owning pointer to a VST3 object: one reference, released on destruction.
#pragma once

#include <utility>

#include "vst3/funknown.hpp"

namespace pelora::host {

template <typename Interface>
class Ref {
  public:
    Ref() = default;
    /// Takes over a reference the caller already owns (a factory or createInstance result).
    static Ref adopt(Interface* object) noexcept { return Ref(object); }
    ~Ref() { reset(); }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    /// The object's answer for another interface, or an empty Ref.
    template <typename Other>
    [[nodiscard]] Ref<Other> query() const noexcept {
        void* answer = nullptr;
        if (object_ == nullptr ||
            object_->queryInterface(Other::iid.data(), &answer) != vst3::kResultOk)
            return {};
        return Ref<Other>::adopt(static_cast<Other*>(answer));
    }

    void reset() noexcept {
        if (object_ != nullptr) std::exchange(object_, nullptr)->release();
    }
    [[nodiscard]] Interface* get() const noexcept { return object_; }
    Interface* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

  private:
    explicit Ref(Interface* object) noexcept : object_(object) {}
    Interface* object_ = nullptr;
};

}  // namespace pelora::host
