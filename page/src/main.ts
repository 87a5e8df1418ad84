import "./styles/theme.css";
import "./styles/auth.css";
import "./styles/dialog.css";
import "./styles/picker.css";
import "./styles/chart.css";
import "./screens/picker";
import "./screens/chart";
import { start } from "./core/startup";

start();
