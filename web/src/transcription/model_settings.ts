// The browser speech model and its weight types per device. The id names an
// ONNX export with word-level time stamps, which the browser library can load.
import type { BrowserDevice } from "./worker_protocol";

export const SPEECH_MODEL_ID = "onnx-community/whisper-large-v3-turbo_timestamped";
export const SPEECH_MODEL_REVISION = "main";

type WeightType = "fp16" | "q4" | "q8";

export const MODEL_DTYPES: Record<BrowserDevice, { encoder_model: WeightType; decoder_model_merged: WeightType }> = {
  webgpu: { encoder_model: "fp16", decoder_model_merged: "q4" },
  wasm: { encoder_model: "q8", decoder_model_merged: "q8" },
};
