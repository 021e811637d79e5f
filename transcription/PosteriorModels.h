#pragma once

#include "StreamingConv2D.h"
#include "StreamingConv2DInt8.h"
#include "StreamingModel.h"
#include "TranscriptionConstants.h"

namespace tonescribe
{
// Template arguments of every layer: features in, channels in, channels out, kernel frames,
// kernel features, feature stride.

/** Feature frame (264 × 8) to pitch contour (264 × 1); 3 frames of delay. */
using ContourModel = StreamingModel<ConvStage<StreamingConv2D<kContourBins, kHarmonics, 8, 3, 39, 1>, Activation::relu>,
                                    ConvStage<StreamingConv2D<kContourBins, 8, 1, 5, 5, 1>, Activation::sigmoid>>;

/** Contour (264 × 1) to note activity (88 × 1); 6 frames of delay. */
using NoteModel = StreamingModel<ConvStage<StreamingConv2D<kContourBins, 1, 32, 7, 7, 3>, Activation::relu>,
                                 ConvStage<StreamingConv2D<kNoteBins, 32, 1, 7, 3, 1>, Activation::sigmoid>>;

/** Feature frame (264 × 8) to onset features (88 × 32); 2 frames of delay. */
using FirstOnsetModel = StreamingModel<ConvStage<StreamingConv2D<kContourBins, kHarmonics, 32, 5, 5, 3>, Activation::relu>>;

/** Note activity beside the onset features (88 × 33) to onset probability (88 × 1); 1 frame of delay. */
using SecondOnsetModel = StreamingModel<ConvStage<StreamingConv2D<kNoteBins, 33, 1, 3, 3, 1>, Activation::sigmoid>>;

// The contour and first onset models with their first, largest convolution in 8-bit integers: 90 %
// of the multiply-adds. The note model, whose first layer reads the fine detail of the contour, and the
// small single-channel layers stay in floats.

/** ContourModel with an 8-bit first layer. */
using ContourModelInt8 = StreamingModel<ConvStage<StreamingConv2DInt8<kContourBins, kHarmonics, 8, 3, 39, 1>, Activation::relu>,
                                        ConvStage<StreamingConv2D<kContourBins, 8, 1, 5, 5, 1>, Activation::sigmoid>>;

/** FirstOnsetModel in 8-bit integers. */
using FirstOnsetModelInt8 =
    StreamingModel<ConvStage<StreamingConv2DInt8<kContourBins, kHarmonics, 32, 5, 5, 3>, Activation::relu>>;

/** Channels of the onset features; the second onset model's input has one more, the note activity. */
inline constexpr int kOnsetFeatureChannels = 32;

static_assert (ContourModel::delayFrames == 3 && NoteModel::delayFrames == 6);
static_assert (FirstOnsetModel::delayFrames == 2 && SecondOnsetModel::delayFrames == 1);
static_assert (NoteModel::inSize == ContourModel::outSize);
static_assert (FirstOnsetModel::outSize == kNoteBins * kOnsetFeatureChannels);
static_assert (ContourModelInt8::delayFrames == ContourModel::delayFrames &&
               FirstOnsetModelInt8::delayFrames == FirstOnsetModel::delayFrames);
static_assert (SecondOnsetModel::inSize == kNoteBins * (kOnsetFeatureChannels + 1));
} // namespace tonescribe
