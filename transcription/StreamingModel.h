#pragma once

#include "Activation.h"
#include "FloatPack.h"

#include <cstddef>
#include <tuple>

namespace tonescribe
{
/** One convolution and the activation that follows it. */
template <typename LayerType, Activation Kind>
struct ConvStage
{
    using Layer = LayerType;
    using Shape = typename LayerType::Shape;
    static constexpr Activation activation = Kind;

    const float* forward (const float* input)
    {
        layer.forward (input);
        float* values = layer.output();
        applyActivation<Kind, Shape::outSize> (values, layer.simdPath());
        return values;
    }

    /** forward(), the activated outputs written to destination (Shape::outSize floats). */
    void forwardTo (const float* input, float* destination)
    {
        layer.forwardTo (input, destination);
        applyActivation<Kind, Shape::outSize> (destination, layer.simdPath());
    }

    /** forward() into the next stage's staged input, channel by channel as its layer reads it, activated
        there; then next.forwardStaged() runs the next stage. */
    template <typename Next>
    void forwardIntoStagedInputOf (const float* input, Next& next)
    {
        using NextShape = typename Next::Shape;
        static_assert (NextShape::featuresIn == Shape::featuresOut && NextShape::channelsIn == Shape::channelsOut);
        constexpr int stride = Next::Layer::stagedChannelStride();
        float* rows = next.layer.stagedChannel (0);
        layer.forwardToChannels (input, rows, stride);
        for (int c = 0; c < Shape::channelsOut; ++c)
            applyActivation<Kind, Shape::featuresOut> (rows + c * stride, layer.simdPath());
    }

    /** forward() on the input written through the layer's stagedChannel(). */
    const float* forwardStaged()
    {
        forwardStagedTo (layer.output());
        return layer.output();
    }

    /** forwardTo() on the input written through the layer's stagedChannel(). */
    void forwardStagedTo (float* destination)
    {
        layer.forwardStagedTo (destination);
        applyActivation<Kind, Shape::outSize> (destination, layer.simdPath());
    }

    Layer layer;
};

/** A fixed chain of convolution stages run once per frame; each stage feeds the next. */
template <typename... Stages>
class StreamingModel
{
public:
    static_assert (sizeof...(Stages) > 0, "a model has at least one stage");

    using Tuple = std::tuple<Stages...>;
    static constexpr std::size_t stageCount = sizeof...(Stages);
    static constexpr int inSize = std::tuple_element_t<0, Tuple>::Shape::inSize;
    static constexpr int outSize = std::tuple_element_t<stageCount - 1, Tuple>::Shape::outSize;

    /** Frames between a consumed input frame and the output frame centred on it. */
    static constexpr int delayFrames = (Stages::Shape::delayFrames + ...);

    /** Multiply-adds per frame, all stages. */
    static constexpr long multiplyAdds = (Stages::Shape::multiplyAdds + ...);

    /** Consumes one frame of inSize floats; returns the last stage's outSize outputs, valid until the next call. */
    const float* forward (const float* input)
    {
        if constexpr (fusedPair())
        {
            stage<0>().forwardIntoStagedInputOf (input, stage<1>());
            return stage<1>().forwardStaged();
        }
        const float* values = input;
        std::apply ([&values] (auto&... stage) { ((values = stage.forward (values)), ...); }, stages);
        return values;
    }

    /** forward(), the last stage's outputs written to destination (outSize floats) instead of its own. */
    void forwardTo (const float* input, float* destination)
    {
        if constexpr (fusedPair())
        {
            stage<0>().forwardIntoStagedInputOf (input, stage<1>());
            stage<1>().forwardStagedTo (destination);
            return;
        }
        const float* values = input;
        std::apply (
            [&] (auto&... stage)
            {
                std::size_t next = 0;
                ((++next == stageCount ? stage.forwardTo (values, destination) : void (values = stage.forward (values))), ...);
            },
            stages);
    }

    /** Clears every layer's streaming state; weights kept. */
    void reset()
    {
        std::apply ([] (auto&... stage) { (stage.layer.reset(), ...); }, stages);
    }

    void setSimdPath (SimdPath path)
    {
        std::apply ([path] (auto&... stage) { (stage.layer.setSimdPath (path), ...); }, stages);
    }

    /** Calls visit (stage) for each stage in order of evaluation. */
    template <typename Visitor>
    void forEachStage (Visitor&& visit)
    {
        std::apply ([&visit] (auto&... stage) { (visit (stage), ...); }, stages);
    }

    template <std::size_t Index>
    auto& stage()
    {
        return std::get<Index> (stages);
    }

private:
    // Two stages whose second stages its input channel by channel: the first writes straight into it.
    static constexpr bool fusedPair()
    {
        if constexpr (stageCount == 2)
            return std::tuple_element_t<1, Tuple>::Layer::stagesByChannel;
        else
            return false;
    }

    static constexpr bool chained()
    {
        constexpr int ins[] = { Stages::Shape::inSize... };
        constexpr int outs[] = { Stages::Shape::outSize... };
        for (std::size_t i = 1; i < stageCount; ++i)
            if (outs[i - 1] != ins[i])
                return false;
        return true;
    }
    static_assert (chained(), "each stage's output size must be the next stage's input size");

    Tuple stages;
};
} // namespace tonescribe
